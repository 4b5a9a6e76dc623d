#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/files.h"
#include "platform/user.h"
#include "platform/wide_windows.h"

namespace tessaro::platform {

namespace {

// A UTF-16 name the file calls accept past MAX_PATH: a long one is made
// absolute and given the \\?\ prefix, which turns off the 260-character
// limit where the system does not lift it itself (LongPathsEnabled off).
std::wstring wpath(const std::string& path) {
  std::wstring w = widen(path);
  // Below what a folder may have (MAX_PATH less room for an 8.3 name).
  if (w.size() < 248) return w;
  if (w.rfind(L"\\\\?\\", 0) == 0 || w.rfind(L"\\\\.\\", 0) == 0) return w;
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return w;
  std::wstring full(n, L'\0');
  DWORD got = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
  if (got == 0 || got >= n) return w;
  full.resize(got);
  if (full.size() < 248) return full;
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

}  // namespace

FILE* openFile(const std::string& path, const char* mode) { return _wfopen(wpath(path).c_str(), widen(mode).c_str()); }

FileKind fileKind(const std::string& path) {
  struct _stat64 st;
  if (_wstat64(wpath(path).c_str(), &st) != 0) return FileKind::Missing;
  return (st.st_mode & _S_IFDIR) ? FileKind::Directory : FileKind::Other;
}

Access accessOf(const std::string& path, unsigned) {
  return fileKind(path) == FileKind::Missing ? Access::Missing : Access::Private;
}

std::optional<int64_t> modifiedTime(const std::string& path) {
  struct _stat64 st;
  if (_wstat64(wpath(path).c_str(), &st) != 0) return std::nullopt;
  return int64_t(st.st_mtime);
}

int makeDirectory(const std::string& path, unsigned) { return _wmkdir(wpath(path).c_str()) == 0 ? 0 : errno; }

void setMode(const std::string&, unsigned) {}

int removeFile(const std::string& path) { return _wunlink(wpath(path).c_str()) == 0 ? 0 : errno; }

int renameFile(const std::string& from, const std::string& to) {
  return _wrename(wpath(from).c_str(), wpath(to).c_str());
}

Error replaceFile(const std::string& from, const std::string& to) {
  if (MoveFileExW(wpath(from).c_str(), wpath(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return std::nullopt;
  return "rename " + nativePath(from) + " " + nativePath(to) + ": " + systemMessage(GetLastError());
}

Error writeFile(const std::string& path, const std::string& text, unsigned, bool sync,
                const std::string& shown) {
  const std::string name = nativePath(shown.empty() ? path : shown);
  int fd = _wopen(wpath(path).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd < 0) return "open " + name + ": " + std::strerror(errno);
  size_t done = 0;
  int err = 0;
  while (done < text.size()) {
    size_t left = text.size() - done;
    int n = _write(fd, text.data() + done, unsigned(left > (1u << 30) ? (1u << 30) : left));
    if (n < 0) {
      err = errno;
      break;
    }
    done += size_t(n);
  }
  if (sync && !err && _commit(fd) != 0) err = errno;
  if (err) {
    _close(fd);
    return "write " + name + ": " + std::strerror(err);
  }
  if (_close(fd) != 0) return "close " + name + ": " + std::strerror(errno);
  return std::nullopt;
}

std::string currentDirectory() {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return "";
  std::vector<wchar_t> buf(n);
  DWORD got = GetCurrentDirectoryW(n, buf.data());
  if (got == 0 || got >= n) return "";
  return narrow(std::wstring_view(buf.data(), got));
}

}  // namespace tessaro::platform
