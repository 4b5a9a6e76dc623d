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

}  // namespace tessaro::platform
