#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <vector>

#include "platform/process.h"
#include "platform/user.h"
#include "platform/wide_windows.h"

namespace tessaro::platform {

Result<std::string> ownPath() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
    if (n == 0) return failure<std::string>("cannot find the running program: " + systemMessage(GetLastError()));
    if (n < buf.size()) {
      Result<std::string> r;
      r.value = narrow(std::wstring_view(buf.data(), n));
      return r;
    }
    buf.resize(buf.size() * 2);  // truncated: try a bigger buffer
  }
}

std::optional<std::string> getEnv(const char* name) {
  std::wstring wname = widen(name);
  std::vector<wchar_t> buf(256);
  for (;;) {
    SetLastError(0);
    DWORD n = GetEnvironmentVariableW(wname.c_str(), buf.data(), DWORD(buf.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < buf.size()) return narrow(std::wstring_view(buf.data(), n));
    buf.resize(n);
  }
}

std::vector<std::string> arguments(int, char**) {
  std::vector<std::string> out;
  int n = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!wide) return out;
  for (int i = 1; i < n; i++) out.push_back(narrow(wide[i]));
  LocalFree(wide);
  return out;
}

int processId() { return int(GetCurrentProcessId()); }

QuietStderr::QuietStderr() {
  int null = _open("NUL", _O_WRONLY | _O_NOINHERIT);
  if (null < 0) return;
  fflush(stderr);
  saved_ = _dup(2);
  if (saved_ >= 0) _dup2(null, 2);
  _close(null);
}

QuietStderr::~QuietStderr() {
  if (saved_ < 0) return;
  fflush(stderr);
  _dup2(saved_, 2);
  _close(saved_);
}

namespace {

// The code page to put back, for the control handler too: Ctrl-C ends the
// process without running destructors, and the console would keep UTF-8.
std::atomic<unsigned> restoreCodePage{0};

BOOL WINAPI restoreOnInterrupt(DWORD) {
  if (unsigned cp = restoreCodePage.exchange(0)) SetConsoleOutputCP(cp);
  return FALSE;  // then the default handler ends the process
}

bool isConsole(DWORD which) {
  DWORD mode;
  HANDLE h = GetStdHandle(which);
  return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode);
}

}  // namespace

UTF8Console::UTF8Console() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // One code page serves both streams: standard error on the console shows
  // UTF-8 also while standard output goes to a file or a pipe.
  if (!isConsole(STD_OUTPUT_HANDLE) && !isConsole(STD_ERROR_HANDLE)) return;  // bytes pass as they are
  oldCodePage_ = GetConsoleOutputCP();
  if (oldCodePage_ == CP_UTF8 || oldCodePage_ == 0 || !SetConsoleOutputCP(CP_UTF8)) {
    oldCodePage_ = 0;
    return;
  }
  restoreCodePage = oldCodePage_;
  SetConsoleCtrlHandler(restoreOnInterrupt, TRUE);
}

UTF8Console::~UTF8Console() {
  if (!oldCodePage_) return;
  SetConsoleCtrlHandler(restoreOnInterrupt, FALSE);
  if (restoreCodePage.exchange(0)) SetConsoleOutputCP(oldCodePage_);
}

namespace {

std::atomic<int> noted{0};

BOOL WINAPI noteInterrupt(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;  // closing the window ends it
  noted.store(2);
  return TRUE;
}

}  // namespace

void catchInterrupts() {
  SetConsoleCtrlHandler(noteInterrupt, TRUE);
  // SIGTERM as other programs send it to a process of the C runtime.
  signal(SIGTERM, [](int) { noted.store(15); });
}

int interruptSignal() { return noted.load(); }

bool stderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

// Sockets are not counted against a descriptor limit on Windows.
void allowOpenFiles(int64_t) {}

int coreCount() {
  DWORD_PTR mine = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &mine, &system) && mine) {
    int n = 0;
    for (; mine; mine &= mine - 1) n++;
    return n;
  }
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? int(info.dwNumberOfProcessors) : 1;
}

void limitHeapArenas(int) {}

}  // namespace tessaro::platform
