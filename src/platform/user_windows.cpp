#include <windows.h>

#include <iostream>
#include <streambuf>
#include <vector>

#include "platform/user.h"
#include "platform/wide_windows.h"

namespace tessaro::platform {

namespace {

constexpr const wchar_t* kEnvironmentKey = L"Environment";
constexpr const wchar_t* kPathValue = L"Path";

class ConsoleInput final : public std::streambuf {
 public:
  explicit ConsoleInput(HANDLE h) : handle_(h) {}

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    wchar_t wide[1024];
    DWORD n = 0;
    if (!ReadConsoleW(handle_, wide, 1024, &n, nullptr) || n == 0) return traits_type::eof();
    buffer_ = narrow(std::wstring_view(wide, n));
    setg(buffer_.data(), buffer_.data(), buffer_.data() + buffer_.size());
    return traits_type::to_int_type(*gptr());
  }

 private:
  HANDLE handle_;
  std::string buffer_;
};

}  // namespace

Result<std::optional<std::string>> readUserPath() {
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
    DWORD got = DWORD(buf.size() * sizeof(wchar_t));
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
  return R{narrow(text), {}};
}

Error writeUserPath(const std::string& value) {
  HKEY key;
  // Create-or-open: a profile without the key still gets its PATH.
  LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, kEnvironmentKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return "open HKCU\\Environment: " + systemMessage(rc);
  std::wstring wide = widen(value);
  rc = RegSetValueExW(key, kPathValue, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                      DWORD((wide.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return "write HKCU\\Environment Path: " + systemMessage(rc);
  return {};
}

void broadcastEnvironmentChange() {
  // Windows that hang are skipped; the result does not matter.
  SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"), SMTO_ABORTIFHUNG,
                      5000, nullptr);
}

unsigned consoleProcessCount() {
  DWORD ids[4];
  return unsigned(GetConsoleProcessList(ids, 4));
}

std::string commandWord() {
  std::wstring_view line = GetCommandLineW();
  if (!line.empty() && line.front() == L'"') {
    line.remove_prefix(1);
    return narrow(line.substr(0, line.find(L'"')));
  }
  return narrow(line.substr(0, line.find_first_of(L" \t")));
}

std::istream& consoleInput() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode;
  if (in == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &mode)) return std::cin;
  static ConsoleInput buffer(in);
  static std::istream console(&buffer);
  return console;
}

std::string systemMessage(unsigned long code) {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string msg = n ? narrow(std::wstring_view(text, n)) : "error " + std::to_string(code);
  if (text) LocalFree(text);
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r' || msg.back() == ' ' || msg.back() == '.'))
    msg.pop_back();
  return msg;
}

Error deleteAfterExit(const std::string& file) {
  wchar_t system[MAX_PATH];
  UINT n = GetSystemDirectoryW(system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return "cannot find cmd.exe: " + systemMessage(GetLastError());
  std::wstring cmd = std::wstring(system) + L"\\cmd.exe", target = widen(file);
  // Each try that finds the file deletes it and waits a second (ping of the
  // loopback address is the delay every Windows has). No "@" before the
  // group: /q already hides it, and wine's cmd skips an "@(" body.
  std::wstring line = L"\"" + cmd + L"\" /d /q /c for /l %i in (1,1,60) do (if exist \"" + target +
                      L"\" (del /f /q \"" + target + L"\" >nul 2>&1 & ping -n 2 127.0.0.1 >nul))";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // Started in the system folder, so that it holds no other folder open.
  if (!CreateProcessW(cmd.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP,
                      nullptr, system, &si, &pi))
    return "cannot start the clean-up of " + file + ": " + systemMessage(GetLastError());
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

}  // namespace tessaro::platform
