#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/strings.h"
#include "platform/net.h"
#include "platform/output.h"

namespace tessaro::platform {

OutputLoss writeStandardOutput(const char* data, size_t size, std::string& reason) {
  // A closed pipe must end the run through its error, not through the signal.
  NoBrokenPipeSignal noSignal;
  while (size > 0) {
    ssize_t n = write(STDOUT_FILENO, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EPIPE) return OutputLoss::ReaderGone;
    if (n <= 0) {
      reason = strings::lowerInitial(std::strerror(n < 0 ? errno : EIO));
      return OutputLoss::Failed;
    }
    data += n;
    size -= size_t(n);
  }
  return OutputLoss::None;
}

StandardOutputTerminal standardOutputTerminal() {
  StandardOutputTerminal t;
  t.terminal = isatty(STDOUT_FILENO) == 1;
  if (!t.terminal) return t;
  winsize w{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &w) == 0) t.columns = w.ws_col;
  t.colours = true;
  return t;
}

}  // namespace tessaro::platform
