// The Windows side of the installation: the running system behind the
// WindowsSystem seam, and the entry points bound to it.
#ifdef _WIN32

#include "install/system_windows.h"
#include "platform/process.h"
#include "platform/user.h"
#include "platform/wide_windows.h"

namespace tessaro {

namespace {

class Win32System final : public WindowsSystem {
 public:
  std::optional<std::string> getEnv(const std::string& name) override { return platform::getEnv(name.c_str()); }
  Result<std::string> executablePath() override { return platform::ownPath(); }
  std::string commandWord() override { return platform::commandWord(); }
  Result<std::optional<std::string>> readUserPath() override { return platform::readUserPath(); }
  Error writeUserPath(const std::string& value) override { return platform::writeUserPath(value); }
  void broadcastEnvironmentChange() override { platform::broadcastEnvironmentChange(); }
  unsigned consoleProcessCount() override { return platform::consoleProcessCount(); }
  Error deleteAfterExit(const std::string& file) override { return platform::deleteAfterExit(file); }
};

}  // namespace

WindowsSystem& windowsSystem() {
  static Win32System system;
  return system;
}

std::string toUTF8(std::wstring_view wide) { return platform::narrow(wide); }
std::wstring toWide(const std::string& utf8) { return platform::widen(utf8); }
std::string systemMessage(unsigned long code) { return platform::systemMessage(code); }

std::string installDir() { return installDir(windowsSystem()); }
Error install() { return install(windowsSystem()); }
Error uninstall() { return uninstall(windowsSystem()); }
bool windowsOwnConsole() { return windowsOwnConsole(windowsSystem()); }

}  // namespace tessaro

#endif
