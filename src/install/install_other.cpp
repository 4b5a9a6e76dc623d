// Systems other than Windows: no per-user installation and no console of
// our own, so a start without a target gets the usage line from the driver.
#ifndef _WIN32

#include "install/install.h"

namespace tessaro {

namespace {
constexpr const char* kWindowsOnly = "installation is only available on Windows";
}

std::string installDir() { return ""; }
Error install() { return kWindowsOnly; }
Error uninstall() { return kWindowsOnly; }
bool windowsOwnConsole() { return false; }
void doubleClick() {}  // never reached: windowsOwnConsole is false

}  // namespace tessaro

#endif
