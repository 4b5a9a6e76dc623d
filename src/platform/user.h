// The Windows user's side of the system that the installation edits and
// the double-click start reads: the user PATH in HKCU\Environment, the
// environment-change broadcast and the console. Implemented on Windows only;
// other systems never call it.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "common/result.h"

namespace tessaro::platform {

// HKCU\Environment "Path" of type REG_SZ or REG_EXPAND_SZ, unexpanded;
// nullopt when the value does not exist.
Result<std::optional<std::string>> readUserPath();
// Writes HKCU\Environment "Path" as REG_EXPAND_SZ (the key made if missing).
Error writeUserPath(const std::string& value);
// Tells running programs (Explorer) that the environment changed.
void broadcastEnvironmentChange();

// Processes attached to this console; 0 when the call fails.
unsigned consoleProcessCount();
// The first word of the command line, by the C runtime's rule for argv[0].
std::string commandWord();
// Standard input as UTF-8: read as UTF-16 from a console, so an answer typed
// with accents arrives intact whatever the console's code page; std::cin
// when the input is not a console.
std::istream& consoleInput();

// Deletes `file` once no process runs it (this one, or another copy that
// was moved aside), from a short-lived helper
// (cmd.exe, no window, retrying for a minute): a running program file can
// be renamed but not deleted, and the delay-until-reboot move needs
// administrator rights a per-user install does not have.
Error deleteAfterExit(const std::string& file);

// The system's text for an error code, without the final line break.
std::string systemMessage(unsigned long code);

}  // namespace tessaro::platform
