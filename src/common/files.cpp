#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#else
#include <io.h>
#endif

#include <cerrno>
#include <cstring>

namespace tessaro {

Error writeWholeFile(const std::string& path, const std::string& text, unsigned mode) {
#ifdef _WIN32
  (void)mode;
  int fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, (mode_t)mode);
#endif
  if (fd < 0) return "open " + path + ": " + std::strerror(errno);
  size_t done = 0;
  while (done < text.size()) {
    auto n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      close(fd);
      return "write " + path + ": " + std::strerror(e);
    }
    done += (size_t)n;
  }
  if (close(fd) != 0) return "close " + path + ": " + std::strerror(errno);
  return std::nullopt;
}

}  // namespace tessaro
