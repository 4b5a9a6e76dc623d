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

}  // namespace tessaro::platform
