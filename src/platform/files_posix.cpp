#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/files.h"

namespace tessaro::platform {

FILE* openFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

FileKind fileKind(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return FileKind::Missing;
  return S_ISDIR(st.st_mode) ? FileKind::Directory : FileKind::Other;
}

Access accessOf(const std::string& path, unsigned openBits) {
  struct stat link, st;
  if (lstat(path.c_str(), &link) != 0 || stat(path.c_str(), &st) != 0) return Access::Missing;
  uid_t me = geteuid();
  if (link.st_uid != me || st.st_uid != me) return Access::OwnedByOther;
  if (st.st_mode & mode_t(openBits)) return Access::OpenToOthers;
  return Access::Private;
}

std::optional<int64_t> modifiedTime(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return int64_t(st.st_mtime);
}

int makeDirectory(const std::string& path, unsigned mode) { return mkdir(path.c_str(), mode_t(mode)) == 0 ? 0 : errno; }

void setMode(const std::string& path, unsigned mode) { (void)chmod(path.c_str(), mode_t(mode)); }

int removeFile(const std::string& path) { return unlink(path.c_str()) == 0 ? 0 : errno; }

int renameFile(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()); }

Error replaceFile(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return std::nullopt;
  return "rename " + from + " " + to + ": " + std::strerror(errno);
}

Error writeFile(const std::string& path, const std::string& text, unsigned mode, bool sync,
                const std::string& shown) {
  const std::string& name = shown.empty() ? path : shown;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode_t(mode));
  if (fd < 0) return "open " + name + ": " + std::strerror(errno);
  size_t done = 0;
  int err = 0;
  while (done < text.size()) {
    auto n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += size_t(n);
  }
  // A program file must keep its execute bits whatever the umask.
  if (sync && (mode & 0111) && !err && fchmod(fd, mode_t(mode)) != 0) err = errno;
  if (sync && !err && fsync(fd) != 0) err = errno;
  if (err) {
    close(fd);
    return "write " + name + ": " + std::strerror(err);
  }
  if (close(fd) != 0) return "close " + name + ": " + std::strerror(errno);
  return std::nullopt;
}

std::string currentDirectory() {
  std::vector<char> buf(4096);
  if (!getcwd(buf.data(), buf.size())) return "";
  return buf.data();
}

}  // namespace tessaro::platform
