#include <windows.h>

#include <algorithm>

#include "platform/spawn.h"
#include "platform/user.h"
#include "platform/wide_windows.h"

namespace tessaro::platform {

namespace {

struct Handle {
  HANDLE h = nullptr;
  ~Handle() {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

// One argument as CommandLineToArgvW reads it back: quotes around, a quote
// escaped, and the backslashes before a quote doubled.
std::wstring quoted(const std::wstring& arg) {
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      slashes++;
      continue;
    }
    out.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(2 * slashes, L'\\');
  return out + L"\"";
}

}  // namespace

Result<ProgramRun> runProgram(const std::string& program, const std::vector<std::string>& args,
                              std::chrono::milliseconds timeout, size_t outputLimit) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle readEnd, writeEnd, nul;
  if (!CreatePipe(&readEnd.h, &writeEnd.h, &inherit, 0))
    return failure<ProgramRun>("pipe: " + systemMessage(GetLastError()));
  SetHandleInformation(readEnd.h, HANDLE_FLAG_INHERIT, 0);
  nul.h = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                      OPEN_EXISTING, 0, nullptr);
  if (nul.h == INVALID_HANDLE_VALUE) return failure<ProgramRun>("NUL: " + systemMessage(GetLastError()));

  const std::wstring path = widen(program);
  std::wstring commandLine = quoted(path);
  for (const std::string& a : args) commandLine += L" " + quoted(widen(a));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul.h;
  si.hStdOutput = writeEnd.h;
  si.hStdError = nul.h;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
    return failure<ProgramRun>("cannot run " + program + ": " + systemMessage(GetLastError()));
  Handle process{pi.hProcess}, thread{pi.hThread};
  CloseHandle(writeEnd.h);
  writeEnd.h = nullptr;

  const std::string tooLong = program + " did not end within its time limit";
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto timedOut = [&] { return std::chrono::steady_clock::now() >= deadline; };
  ProgramRun run;
  char buf[4096];
  // An anonymous pipe has no read with a time limit: look before each read.
  while (true) {
    DWORD avail = 0;
    if (!PeekNamedPipe(readEnd.h, nullptr, 0, nullptr, &avail, nullptr)) break;  // every writer gone
    if (avail == 0) {
      if (timedOut()) {
        TerminateProcess(process.h, 1);
        WaitForSingleObject(process.h, INFINITE);
        return failure<ProgramRun>(tooLong);
      }
      WaitForSingleObject(process.h, 5);
      continue;
    }
    DWORD n = 0;
    if (!ReadFile(readEnd.h, buf, std::min<DWORD>(avail, sizeof buf), &n, nullptr) || n == 0) break;
    size_t room = outputLimit - std::min(outputLimit, run.output.size());
    run.output.append(buf, std::min<size_t>(room, n));
  }
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (WaitForSingleObject(process.h, DWORD(std::max<long long>(0, left.count()))) != WAIT_OBJECT_0) {
    TerminateProcess(process.h, 1);
    WaitForSingleObject(process.h, INFINITE);
    return failure<ProgramRun>(tooLong);
  }
  DWORD code = 0;
  GetExitCodeProcess(process.h, &code);
  run.exitStatus = int(code);
  return success(std::move(run));
}

}  // namespace tessaro::platform
