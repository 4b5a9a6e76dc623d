#include <algorithm>
#include <ctime>
#include <filesystem>
#include <vector>

#include "common/utf8.h"
#include "config/config.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace tessaro {

namespace {

// Lexical cleaning of a slash-separated path: repeated separators, "." and
// ".." elements removed; "." for an empty result.
std::string cleanPath(const std::string& p) {
  if (p.empty()) return ".";
  bool rooted = p[0] == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string e = p.substr(i, j - i);
    i = j + 1;
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (rooted) continue;
    }
    parts.push_back(e);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); k++) {
    if (k) out += "/";
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

bool isDir(const std::string& p) { return platform::isDirectory(p); }

bool exists(const std::string& p) { return platform::fileKind(p) != platform::FileKind::Missing; }

std::string sanitise(const std::string& base) {
  std::string out;
  for (size_t i = 0; i < base.size();) {
    unsigned char c = base[i];
    if (isalnum(c) || c == '.' || c == '-') {
      out += (char)c;
      i++;
      continue;
    }
    // One hyphen per character, however many bytes it takes.
    size_t n = std::max<size_t>(1, utf8::sequence(base, i));
    out += '-';
    i += n;
  }
  return out;
}

}  // namespace

std::string reportPath(const std::string& report, const std::string& base, int64_t now) {
  if (isDir(report) || (!report.empty() && (report.back() == '/' || report.back() == '\\'))) {
    struct tm tm = platform::toLocal(now).tm;
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    // Two runs in the same second must not share a name: the second report
    // would silently replace the first.
    std::string name = "tessaro-" + sanitise(base) + "-" + stamp;
    std::string stem = platform::kWindowsPaths
                           ? platform::utf8Path((platform::fsPath(report) / platform::fsPath(name)).lexically_normal())
                           : cleanPath(report + "/" + name);
    std::string path = stem + ".html";
    for (int n = 2; exists(path) && n < 10000; n++) path = stem + "-" + std::to_string(n) + ".html";
    return path;
  }
  size_t slash = report.find_last_of("/\\");
  std::string last = slash == std::string::npos ? report : report.substr(slash + 1);
  if (last.find('.') == std::string::npos) return platform::nativePath(report + ".html");
  return platform::nativePath(report);
}

std::string absPath(const std::string& path) {
  // "C:\dir", "\\server\share" and "\dir" follow Windows' own rules.
  if constexpr (platform::kWindowsPaths) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(platform::fsPath(path), ec);
    return ec ? path : platform::utf8Path(abs.lexically_normal());
  }
  if (!path.empty() && path[0] == '/') return cleanPath(path);
  std::string cwd = platform::currentDirectory();
  if (cwd.empty()) return path;
  return cleanPath(cwd + "/" + path);
}

}  // namespace tessaro
