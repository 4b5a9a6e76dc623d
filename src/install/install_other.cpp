#include "install/install.h"

namespace tessaro {

std::string installDir() { return ""; }
Error install() { return "installation is only available on Windows"; }
Error uninstall() { return "installation is only available on Windows"; }
bool windowsOwnConsole() { return false; }
void doubleClick() {}

}  // namespace tessaro
