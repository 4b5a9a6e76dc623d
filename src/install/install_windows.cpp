// The Windows side of the installation: the user PATH in HKCU\Environment,
// the environment-change broadcast and the program's own path.
#ifdef _WIN32

#include <windows.h>

#include <vector>

#include "install/system_windows.h"

namespace tessaro {

namespace {

constexpr const wchar_t* kEnvironmentKey = L"Environment";
constexpr const wchar_t* kPathValue = L"Path";

class Win32System final : public WindowsSystem {
 public:
  std::optional<std::string> getEnv(const std::string& name) override {
    std::wstring wname = toWide(name);
    std::vector<wchar_t> buf(256);
    for (;;) {
      SetLastError(0);
      DWORD n = GetEnvironmentVariableW(wname.c_str(), buf.data(), (DWORD)buf.size());
      if (n == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
      }
      if (n < buf.size()) return toUTF8(std::wstring_view(buf.data(), n));
      buf.resize(n);
    }
  }

  Result<std::string> executablePath() override {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
      DWORD n = GetModuleFileNameW(nullptr, buf.data(), (DWORD)buf.size());
      if (n == 0) return failure<std::string>("cannot find the running program: " + systemMessage(GetLastError()));
      if (n < buf.size()) return {toUTF8(std::wstring_view(buf.data(), n)), {}};
      buf.resize(buf.size() * 2);  // truncated: try a bigger buffer
    }
  }

  std::string commandWord() override { return commandLineFirstWord(); }

  Result<std::optional<std::string>> readUserPath() override {
    using R = Result<std::optional<std::string>>;
    HKEY key;
    LONG rc = RegOpenKeyExW(HKEY_CURRENT_USER, kEnvironmentKey, 0, KEY_QUERY_VALUE, &key);
    if (rc == ERROR_FILE_NOT_FOUND) return R{};  // without the key there is no value either
    if (rc != ERROR_SUCCESS) return failure<std::optional<std::string>>("open HKCU\\Environment: " + systemMessage(rc));
    DWORD type = 0, size = 0;
    std::vector<wchar_t> buf;
    rc = RegQueryValueExW(key, kPathValue, nullptr, &type, nullptr, &size);
    while (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) {
      buf.assign(size / sizeof(wchar_t) + 1, L'\0');
      DWORD got = (DWORD)(buf.size() * sizeof(wchar_t));
      rc = RegQueryValueExW(key, kPathValue, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &got);
      if (rc == ERROR_MORE_DATA) {
        size = got;  // the value grew between the two calls
        continue;
      }
      size = got;
      break;
    }
    RegCloseKey(key);
    if (rc == ERROR_FILE_NOT_FOUND) return R{};
    if (rc != ERROR_SUCCESS) return failure<std::optional<std::string>>("read HKCU\\Environment Path: " + systemMessage(rc));
    if (type != REG_SZ && type != REG_EXPAND_SZ)
      return failure<std::optional<std::string>>("HKCU\\Environment Path is not a string value");
    std::wstring_view text(buf.data(), size / sizeof(wchar_t));
    if (size_t nul = text.find(L'\0'); nul != std::wstring_view::npos) text = text.substr(0, nul);
    return R{toUTF8(text), {}};
  }

  Error writeUserPath(const std::string& value) override {
    HKEY key;
    // Create-or-open: a profile without the key still gets its PATH.
    LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, kEnvironmentKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return "open HKCU\\Environment: " + systemMessage(rc);
    std::wstring wide = toWide(value);
    rc = RegSetValueExW(key, kPathValue, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                        (DWORD)((wide.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return "write HKCU\\Environment Path: " + systemMessage(rc);
    return {};
  }

  void broadcastEnvironmentChange() override {
    // Windows that hang are skipped; the result does not matter.
    SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"),
                        SMTO_ABORTIFHUNG, 5000, nullptr);
  }

  unsigned consoleProcessCount() override { return tessaro::consoleProcessCount(); }
};

}  // namespace

WindowsSystem& windowsSystem() {
  static Win32System system;
  return system;
}

std::string toUTF8(std::wstring_view wide) {
  if (wide.empty()) return "";
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), (int)wide.size(), nullptr, 0, nullptr, nullptr);
  std::string out((size_t)n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), (int)wide.size(), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring toWide(const std::string& utf8) {
  if (utf8.empty()) return L"";
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), nullptr, 0);
  std::wstring out((size_t)n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), out.data(), n);
  return out;
}

std::string systemMessage(unsigned long code) {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string msg = n ? toUTF8(std::wstring_view(text, n)) : "error " + std::to_string(code);
  if (text) LocalFree(text);
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r' || msg.back() == ' ' || msg.back() == '.'))
    msg.pop_back();
  return msg;
}

std::string installDir() { return installDir(windowsSystem()); }
Error install() { return install(windowsSystem()); }
Error uninstall() { return uninstall(windowsSystem()); }
bool windowsOwnConsole() { return windowsOwnConsole(windowsSystem()); }

}  // namespace tessaro

#endif
