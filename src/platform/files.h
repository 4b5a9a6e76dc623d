// File-system calls with UTF-8 names. On Windows a narrow name would go
// through the ANSI code page, so every name passes through here.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"

namespace tessaro::platform {

// A path from UTF-8 text and back, the same bytes on every system.
inline std::filesystem::path fsPath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
inline std::string utf8Path(const std::filesystem::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

#ifdef _WIN32
inline constexpr bool kWindowsPaths = true;  // drive letters and backslashes
#else
inline constexpr bool kWindowsPaths = false;
#endif

// A path as the system shows it: on Windows every '/' becomes '\', so a
// typed "out/sub" and a name joined to it read as one path.
inline std::string nativePath(std::string path) {
  if constexpr (kWindowsPaths)
    for (char& c : path)
      if (c == '/') c = '\\';
  return path;
}

// std::fopen with a UTF-8 name.
FILE* openFile(const std::string& path, const char* mode);

enum class FileKind { Missing, Directory, Other };
FileKind fileKind(const std::string& path);
inline bool isDirectory(const std::string& path) { return fileKind(path) == FileKind::Directory; }

// Whether anyone but the user could change (or, with 077, read) a file or
// folder: `openBits` are the permission bits group and others must not hold.
// A symbolic link must be the user's as well as what it names. On Windows a
// file that exists is Private: the user's own folders carry their own ACLs.
enum class Access { Missing, Private, OwnedByOther, OpenToOthers };
Access accessOf(const std::string& path, unsigned openBits);

// The last modification in seconds since 1970; nullopt when the file is missing.
std::optional<int64_t> modifiedTime(const std::string& path);

// One folder with permission bits `mode` (before the umask); 0 or the errno.
int makeDirectory(const std::string& path, unsigned mode);
// Permission bits; Windows files have none to set.
void setMode(const std::string& path, unsigned mode);
// 0 or the errno.
int removeFile(const std::string& path);
// std::rename's contract with UTF-8 names: 0, or -1 with errno set. On
// Windows the target must not exist, and a running program may be renamed.
int renameFile(const std::string& from, const std::string& to);

// Renames `from` over `to`, replacing a file already there in one step
// (on Windows too).
Error replaceFile(const std::string& from, const std::string& to);

// Writes `text` to `path`, created or truncated, with permission bits
// `mode`; `sync` also flushes it to the disk before the file is closed
// (and keeps execute bits whatever the umask).
// Errors are "<step> <shown>: <reason>" with step open, write or close;
// `shown` is the name the user knows the file by, `path` when empty.
Error writeFile(const std::string& path, const std::string& text, unsigned mode, bool sync = false,
                const std::string& shown = "");

// The current folder, empty when it cannot be read.
std::string currentDirectory();

}  // namespace tessaro::platform
