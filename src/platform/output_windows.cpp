#include <windows.h>

#include "common/strings.h"
#include "platform/output.h"
#include "platform/user.h"

namespace tessaro::platform {

OutputLoss writeStandardOutput(const char* data, size_t size, std::string& reason) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  while (size > 0) {
    DWORD chunk = DWORD(size > (1u << 30) ? (1u << 30) : size), done = 0;
    if (!WriteFile(out, data, chunk, &done, nullptr)) {
      DWORD code = GetLastError();
      if (code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA) return OutputLoss::ReaderGone;
      reason = strings::lowerInitial(systemMessage(code));
      return OutputLoss::Failed;
    }
    data += done;
    size -= done;
  }
  return OutputLoss::None;
}

StandardOutputTerminal standardOutputTerminal() {
  StandardOutputTerminal t;
  HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  t.terminal = h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode);
  if (!t.terminal) return t;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(h, &info)) t.columns = info.srWindow.Right - info.srWindow.Left + 1;
  // Windows 10 and later take ANSI colours once asked; older consoles refuse.
  t.colours = (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) ||
              SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  return t;
}

}  // namespace tessaro::platform
