// The installation rules, independent of the system they run on: the PATH
// editing, the copy-and-rename install and the uninstall.
#include "install/install.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace tessaro {

namespace fs = std::filesystem;

namespace {

// Strings are UTF-8 everywhere; a narrow std::filesystem::path would use the
// ANSI code page on Windows.
fs::path fsPath(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string fromPath(const fs::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

std::string reason(const std::error_code& ec) {
  std::string m = ec.message();
  while (!m.empty() && (m.back() == '\n' || m.back() == '\r' || m.back() == ' ' || m.back() == '.')) m.pop_back();
  return m;
}

std::string errnoReason() { return reason(std::error_code(errno, std::generic_category())); }

// Decodes one code point; an invalid byte becomes a value no valid code point has.
char32_t nextRune(const std::string& s, size_t& i) {
  unsigned char c = (unsigned char)s[i];
  int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len == 1) {
    i++;
    return c;
  }
  if (len == 0 || i + len > s.size()) {
    i++;
    return 0x110000 + c;
  }
  char32_t r = c & (0x7F >> len);
  for (int k = 1; k < len; k++) {
    unsigned char cc = (unsigned char)s[i + k];
    if ((cc & 0xC0) != 0x80) {
      i++;
      return 0x110000 + c;
    }
    r = (r << 6) | (cc & 0x3F);
  }
  i += len;
  return r;
}

void appendRune(std::string& out, char32_t r) {
  if (r >= 0x110000) {
    out += (char)(r - 0x110000);
  } else if (r < 0x80) {
    out += (char)r;
  } else if (r < 0x800) {
    out += (char)(0xC0 | (r >> 6));
    out += (char)(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += (char)(0xE0 | (r >> 12));
    out += (char)(0x80 | ((r >> 6) & 0x3F));
    out += (char)(0x80 | (r & 0x3F));
  } else {
    out += (char)(0xF0 | (r >> 18));
    out += (char)(0x80 | ((r >> 12) & 0x3F));
    out += (char)(0x80 | ((r >> 6) & 0x3F));
    out += (char)(0x80 | (r & 0x3F));
  }
}

bool inRange(char32_t r, char32_t lo, char32_t hi) { return r >= lo && r <= hi; }

// Simple case folding to the lower-case member, hand-written because neither
// the C library (locale-bound) nor our libraries offer it: ASCII, Latin-1,
// Latin Extended-A, Latin Extended Additional, Greek, Cyrillic, Armenian,
// fullwidth Latin and the few signs that fold into those scripts.
char32_t foldRune(char32_t r) {
  if (inRange(r, 'A', 'Z')) return r + 32;
  if (r < 0x80) return r;
  if (inRange(r, 0xC0, 0xDE) && r != 0xD7) return r + 32;
  if (r == 0xB5) return 0x3BC;  // micro sign -> mu
  if (r == 0x178) return 0xFF;
  if (r == 0x17F) return 's';  // long s
  if ((inRange(r, 0x100, 0x12F) || inRange(r, 0x132, 0x137) || inRange(r, 0x14A, 0x177)) && r % 2 == 0) return r + 1;
  if ((inRange(r, 0x139, 0x148) || inRange(r, 0x179, 0x17E)) && r % 2 == 1) return r + 1;
  if (inRange(r, 0x391, 0x3AB) && r != 0x3A2) return r + 32;
  if (r == 0x386) return 0x3AC;
  if (inRange(r, 0x388, 0x38A)) return r + 37;
  if (r == 0x38C) return 0x3CC;
  if (r == 0x38E || r == 0x38F) return r + 63;
  if (r == 0x3C2) return 0x3C3;  // final sigma
  if (inRange(r, 0x410, 0x42F)) return r + 32;
  if (inRange(r, 0x400, 0x40F)) return r + 80;
  if ((inRange(r, 0x460, 0x481) || inRange(r, 0x48A, 0x4BF) || inRange(r, 0x4D0, 0x52F)) && r % 2 == 0) return r + 1;
  if (inRange(r, 0x4C1, 0x4CE) && r % 2 == 1) return r + 1;
  if (r == 0x4C0) return 0x4CF;
  if (inRange(r, 0x531, 0x556)) return r + 48;
  if ((inRange(r, 0x1E00, 0x1E95) || inRange(r, 0x1EA0, 0x1EFF)) && r % 2 == 0) return r + 1;
  if (r == 0x1E9E) return 0xDF;   // capital sharp s
  if (r == 0x212A) return 'k';    // Kelvin sign
  if (r == 0x212B) return 0xE5;   // Angstrom sign
  if (inRange(r, 0xFF21, 0xFF3A)) return r + 32;
  return r;
}

bool isSpaceRune(char32_t r) {
  return r == ' ' || inRange(r, '\t', '\r') || r == 0x85 || r == 0xA0 || r == 0x1680 || inRange(r, 0x2000, 0x200A) ||
         r == 0x2028 || r == 0x2029 || r == 0x202F || r == 0x205F || r == 0x3000;
}

std::string trimBackslashes(std::string s) {
  while (!s.empty() && s.back() == '\\') s.pop_back();
  return s;
}

std::vector<std::string> splitEntries(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t semi = text.find(';', start);
    out.push_back(text.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
    if (semi == std::string::npos) return out;
    start = semi + 1;
  }
}

// Absolute, without redundant separators and dot elements.
std::string canonicalForm(const std::string& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(fsPath(p), ec);
  return fromPath((ec ? fsPath(p) : abs).lexically_normal());
}

}  // namespace

std::string foldCase(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) appendRune(out, foldRune(nextRune(text, i)));
  return out;
}

bool equalFold(const std::string& a, const std::string& b) { return foldCase(a) == foldCase(b); }

std::string trimSpace(const std::string& text) {
  size_t begin = text.size(), end = 0;
  for (size_t i = 0; i < text.size();) {
    size_t at = i;
    if (isSpaceRune(nextRune(text, i))) continue;
    if (begin == text.size()) begin = at;
    end = i;
  }
  return begin < end ? text.substr(begin, end - begin) : "";
}

// --- file operations on the real file system ---

Error WindowsSystem::createFolders(const std::string& dir) {
  std::error_code ec;
  fs::create_directories(fsPath(dir), ec);
  if (ec) return "mkdir " + dir + ": " + reason(ec);
  return {};
}

Error WindowsSystem::copyFile(const std::string& from, const std::string& to) {
  std::ifstream in(fsPath(from), std::ios::binary);
  if (!in) return "open " + from + ": " + errnoReason();
  std::ofstream out(fsPath(to), std::ios::binary | std::ios::trunc);
  if (!out) return "open " + to + ": " + errnoReason();
  char buf[65536];
  while (in) {
    in.read(buf, sizeof buf);
    if (in.gcount() > 0 && !out.write(buf, in.gcount())) return "write " + to + ": " + errnoReason();
  }
  if (in.bad()) return "read " + from + ": " + errnoReason();
  out.close();
  if (out.fail()) return "write " + to + ": " + errnoReason();
  return {};
}

Error WindowsSystem::removeFile(const std::string& path) {
  std::error_code ec;
  if (!fs::remove(fsPath(path), ec) && ec) return "remove " + path + ": " + reason(ec);
  return {};
}

bool WindowsSystem::exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fsPath(path), ec);
}

Error WindowsSystem::removeFolder(const std::string& dir) { return removeFile(dir); }

Error WindowsSystem::renameFile(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::rename(fsPath(from), fsPath(to), ec);
  if (ec) return "rename " + from + " " + to + ": " + reason(ec);
  return {};
}

std::vector<std::string> WindowsSystem::listFolder(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(fsPath(dir), ec), end; !ec && it != end; it.increment(ec))
    names.push_back(fromPath(it->path().filename()));
  return names;
}

// --- the rules ---

std::string installDir(WindowsSystem& sys) {
  fs::path dir = fsPath(sys.getEnv("LOCALAPPDATA").value_or("")) / "Programs" / "Quillmark";
  // A relative folder would put a current-folder-dependent entry into PATH.
  return canonicalForm(fromPath(dir));
}

std::string installedPath(WindowsSystem& sys) { return fromPath(fsPath(installDir(sys)) / "tessaro.exe"); }

Result<std::string> userPath(WindowsSystem& sys) {
  auto value = sys.readUserPath();
  if (!value.ok()) return failure<std::string>(*value.error);
  return {value.value.value_or(""), {}};
}

Error setUserPath(WindowsSystem& sys, const std::string& path) {
  if (Error e = sys.writeUserPath(path)) return e;
  sys.broadcastEnvironmentChange();
  return {};
}

namespace {

// One rule for finding the folder's entry and for taking it out.
bool namesFolder(const std::string& entry, const std::string& folder) {
  return foldCase(trimBackslashes(trimSpace(entry))) == foldCase(trimBackslashes(folder));
}

}  // namespace

bool pathHas(const std::string& pathText, const std::string& folder) {
  for (const std::string& entry : splitEntries(pathText))
    if (namesFolder(entry, folder)) return true;
  return false;
}

bool isInstalledHere(WindowsSystem& sys) {
  auto exe = sys.executablePath();
  if (!exe.ok()) return false;
  return equalFold(canonicalForm(exe.value), canonicalForm(installedPath(sys)));
}

namespace {

// A running program's file cannot be deleted, but it can be renamed (on its
// volume): the first of `places` that is free or can be freed takes it.
Result<std::string> moveAside(WindowsSystem& sys, const std::string& file, const std::vector<std::string>& places) {
  Error last = "nowhere to move it";
  for (const std::string& aside : places) {
    if (sys.exists(aside) && sys.removeFile(aside)) continue;  // an earlier one, still running
    if ((last = sys.renameFile(file, aside))) continue;
    return success(aside);
  }
  return failure<std::string>(*last);
}

// Numbered names in TEMP, else beside the install folder (the same volume).
std::vector<std::string> placesOutside(WindowsSystem& sys, const std::string& stem) {
  std::vector<std::string> folders, names;
  if (auto temp = sys.getEnv("TEMP"); temp && !temp->empty()) folders.push_back(*temp);
  folders.push_back(fromPath(fsPath(installDir(sys)).parent_path()));
  for (const std::string& folder : folders)
    for (int n = 1; n <= 9; n++) names.push_back(fromPath(fsPath(folder) / (stem + "-" + std::to_string(n) + ".exe")));
  return names;
}

// Copy beside the target and rename, so a failed copy never leaves a broken
// program, and no copy is left behind whatever fails. A running installed
// copy is moved aside first and deleted once it has ended.
Error replaceInstalled(WindowsSystem& sys, const std::string& from) {
  std::string target = installedPath(sys), temp = target + ".new";
  if (Error e = sys.copyFile(from, temp)) {
    sys.removeFile(temp);
    return e;
  }
  std::string aside;
  if (Error removed = sys.removeFile(target); removed && sys.exists(target)) {
    std::vector<std::string> places = placesOutside(sys, "tessaro-replaced");
    places.insert(places.begin(), target + ".old");  // where a later update or uninstall also looks
    auto moved = moveAside(sys, target, places);
    if (!moved.ok()) {
      sys.removeFile(temp);
      return "cannot replace " + target + ": it is in use, probably by a running tessaro, and could not be moved aside (" +
             *moved.error + "); close it and install again";
    }
    aside = moved.value;
  }
  if (Error e = sys.renameFile(temp, target)) {
    if (!aside.empty()) sys.renameFile(aside, target);
    sys.removeFile(temp);
    return "cannot put the new copy in place of " + target + ": " + *e;
  }
  // Best effort: a copy still running when the helper gives up stays aside
  // (as .old, which the next install, update or uninstall removes).
  if (!aside.empty()) sys.deleteAfterExit(aside);
  return {};
}

}  // namespace

Error install(WindowsSystem& sys) {
  auto exe = sys.executablePath();
  if (!exe.ok()) return exe.error;
  std::string dir = installDir(sys);
  if (Error e = sys.createFolders(dir)) return e;
  if (!isInstalledHere(sys))
    if (Error e = replaceInstalled(sys, exe.value)) return e;
  auto path = userPath(sys);
  if (!path.ok()) return path.error;
  if (pathHas(path.value, dir)) return {};
  std::string updated = path.value;
  if (!updated.empty() && updated.back() != ';') updated += ';';
  updated += dir;
  return setUserPath(sys, updated);
}

namespace {

std::string withoutEntry(const std::string& pathText, const std::string& dir) {
  std::string kept;
  bool first = true;
  for (const std::string& entry : splitEntries(pathText)) {
    if (entry.empty() || namesFolder(entry, dir)) continue;
    if (!first) kept += ';';
    kept += entry;
    first = false;
  }
  return kept;
}

}  // namespace

Error uninstall(WindowsSystem& sys) {
  std::string dir = installDir(sys), target = installedPath(sys);
  bool running = isInstalledHere(sys);
  // The program, a copy left by a failed install and the previous program a
  // self-update keeps are all ours.
  for (const char* suffix : {"", ".new", ".old"}) {
    std::string file = target + suffix;
    Error removed = sys.removeFile(file);
    if (removed && running && *suffix == '\0') {
      // The running copy goes out of the folder, so that the folder can go too.
      auto aside = moveAside(sys, file, placesOutside(sys, "tessaro-uninstalled"));
      removed = aside.ok() ? sys.deleteAfterExit(aside.value) : aside.error;
    }
    if (sys.exists(file)) return removed ? removed : Error("cannot remove " + file);
  }
  if (!sys.listFolder(dir).empty()) return {};  // files of someone else's: the folder and its PATH entry stay
  sys.removeFolder(dir);
  if (sys.exists(dir)) return "cannot remove the folder " + dir + " (is a window or a terminal open in it?)";
  auto path = userPath(sys);
  if (!path.ok() || !pathHas(path.value, dir)) return {};
  if (Error e = setUserPath(sys, withoutEntry(path.value, dir))) return e;
  auto after = userPath(sys);
  if (after.ok() && pathHas(after.value, dir)) return "the user PATH still names " + dir;
  return {};
}

bool windowsOwnConsole(WindowsSystem& sys) { return sys.consoleProcessCount() == 1; }

}  // namespace tessaro
