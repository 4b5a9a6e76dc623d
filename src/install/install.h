// Per-user installation and the double-click start. Real on Windows; other
// systems refuse -install/-uninstall and never see a console of their own.
#pragma once

#include <string>

#include "common/result.h"

namespace tessaro {

std::string installDir();
Error install();
Error uninstall();
bool windowsOwnConsole();
void doubleClick();

}  // namespace tessaro
