// Shared by the Windows-only sources of the installation module.
#pragma once

#include <string>
#include <string_view>

#include "install/install.h"

namespace tessaro {

// The running Windows system (registry, user32, kernel32).
WindowsSystem& windowsSystem();

std::string toUTF8(std::wstring_view wide);
std::wstring toWide(const std::string& utf8);

// The system's text for an error code, without the final line break.
std::string systemMessage(unsigned long code);

// Processes attached to this console (GetConsoleProcessList); 0 on failure.
unsigned consoleProcessCount();
// The first word of the command line, by the C runtime's rule for argv[0].
std::string commandLineFirstWord();

}  // namespace tessaro
