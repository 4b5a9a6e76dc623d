// Cross-compiled with mingw-w64 and run under wine by scripts/wine-test: the
// installation against the real registry, file system and console API.
// (The .cc ending keeps it out of the native per-folder test programs.)
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "install/install.h"
#include "install/system_windows.h"

using namespace tessaro;

namespace {

int failures = 0;

#define CHECK(cond)                                                   \
  do {                                                                \
    if (!(cond)) {                                                    \
      std::printf("FAIL %s:%d: %s\n", __FILE__, __LINE__, #cond);     \
      failures++;                                                     \
    }                                                                 \
  } while (0)

#define CHECK_EQ(a, b)                                                                           \
  do {                                                                                           \
    auto va = (a);                                                                               \
    auto vb = (b);                                                                               \
    if (!(va == vb)) {                                                                           \
      std::printf("FAIL %s:%d: %s == %s\n  got  [%s]\n  want [%s]\n", __FILE__, __LINE__, #a, #b, \
                  show(va).c_str(), show(vb).c_str());                                           \
      failures++;                                                                                \
    }                                                                                            \
  } while (0)

std::string show(const std::string& s) { return s; }
std::string show(const std::wstring& s) { return toUTF8(s); }
std::string show(const Error& e) { return e ? "error: " + *e : "no error"; }
std::string show(unsigned long v) { return std::to_string(v); }

struct RawPath {
  bool exists = false;
  DWORD type = 0;
  std::wstring text;
};

// The registry value as stored, read without our code.
RawPath readRaw() {
  RawPath r;
  wchar_t buf[8192];
  DWORD size = sizeof buf;
  LONG rc = RegGetValueW(HKEY_CURRENT_USER, L"Environment", L"Path", RRF_RT_ANY | RRF_NOEXPAND, &r.type, buf, &size);
  if (rc != ERROR_SUCCESS) return r;
  r.exists = true;
  r.text.assign(buf, size / sizeof(wchar_t));
  while (!r.text.empty() && r.text.back() == L'\0') r.text.pop_back();
  return r;
}

void writeRaw(const std::optional<std::string>& text, DWORD type = REG_SZ) {
  HKEY key;
  RegCreateKeyExW(HKEY_CURRENT_USER, L"Environment", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (!text) {
    RegDeleteValueW(key, L"Path");
  } else {
    std::wstring w = toWide(*text);
    RegSetValueExW(key, L"Path", 0, type, reinterpret_cast<const BYTE*>(w.c_str()),
                   (DWORD)((w.size() + 1) * sizeof(wchar_t)));
  }
  RegCloseKey(key);
}

std::string readFile(const std::string& path) {
  std::ifstream f(toWide(path).c_str(), std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool exists(const std::string& path) { return GetFileAttributesW(toWide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = (char)(c - 32);
  return s;
}

std::string tempFolder() {
  wchar_t buf[MAX_PATH];
  GetTempPathW(MAX_PATH, buf);
  return toUTF8(buf);
}

void setLocalAppData(const std::string& dir) { SetEnvironmentVariableW(L"LOCALAPPDATA", toWide(dir).c_str()); }

// Starts the installed copy with `arg`; returns its exit code.
DWORD runInstalled(const std::string& arg) {
  std::wstring cmd = L"\"" + toWide(installedPath(windowsSystem())) + L"\" " + toWide(arg);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 99;
  WaitForSingleObject(pi.hProcess, 60000);
  DWORD code = 98;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

void testInstallPathEdits(const std::string& dir) {
  WindowsSystem& sys = windowsSystem();
  std::string self = sys.executablePath().value;
  CHECK(!self.empty());

  struct Case {
    std::optional<std::string> before;
    std::string after;
    bool rewritten;
  } cases[] = {
      {std::nullopt, dir, true},
      {"", dir, true},
      {"A;B", "A;B;" + dir, true},
      {"A;B;", "A;B;" + dir, true},
      {"A;" + upper(dir) + "\\;B", "A;" + upper(dir) + "\\;B", false},
      {"A; " + dir + " ;B", "A; " + dir + " ;B", false},
  };
  for (const Case& c : cases) {
    writeRaw(c.before, REG_SZ);
    CHECK_EQ(install(), Error{});
    RawPath raw = readRaw();
    CHECK(raw.exists);
    CHECK_EQ(raw.text, toWide(c.after));
    CHECK_EQ((unsigned long)raw.type, (unsigned long)(c.rewritten ? REG_EXPAND_SZ : REG_SZ));
    CHECK_EQ(userPath(sys).value, c.after);
  }
  CHECK_EQ(readFile(installedPath(sys)), readFile(self));
  CHECK(!exists(installedPath(sys) + ".new"));
  CHECK(pathHas(readRaw().exists ? toUTF8(readRaw().text) : "", dir));
}

void testUninstall(const std::string& dir) {
  WindowsSystem& sys = windowsSystem();
  const std::string target = installedPath(sys);

  writeRaw("A;;" + dir + ";B", REG_EXPAND_SZ);
  CHECK_EQ(uninstall(), Error{});
  CHECK(!exists(target));
  CHECK(!exists(dir));
  CHECK_EQ(readRaw().text, std::wstring(L"A;B"));

  CHECK_EQ(install(), Error{});
  writeRaw(" " + dir + " ;;A", REG_SZ);
  CHECK_EQ(uninstall(), Error{});
  CHECK_EQ(readRaw().text, std::wstring(L"A"));  // the entry found is the entry taken out
  CHECK_EQ((unsigned long)readRaw().type, (unsigned long)REG_EXPAND_SZ);

  // Nothing installed: no error.
  CHECK_EQ(uninstall(), Error{});

  // The installed file is held open without delete sharing, as when it runs.
  CHECK_EQ(install(), Error{});
  writeRaw("A;" + dir, REG_EXPAND_SZ);
  HANDLE h = CreateFileW(toWide(target).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  CHECK(h != INVALID_HANDLE_VALUE);
  Error held = uninstall();
  CHECK(held && held->rfind("remove " + target + ": ", 0) == 0);  // no success while the file stays
  CHECK(exists(target));
  CHECK_EQ(readRaw().text, toWide("A;" + dir));
  CloseHandle(h);
  CHECK_EQ(uninstall(), Error{});
  CHECK(!exists(target));
  CHECK_EQ(readRaw().text, std::wstring(L"A"));
}

void testInstalledCopy(const std::string& dir) {
  WindowsSystem& sys = windowsSystem();
  writeRaw(std::nullopt);
  CHECK_EQ(install(), Error{});
  WIN32_FILE_ATTRIBUTE_DATA before{}, after{};
  GetFileAttributesExW(toWide(installedPath(sys)).c_str(), GetFileExInfoStandard, &before);
  Sleep(50);
  // The child is this program, started from the installed file: it must know
  // it is the installed copy and install without copying itself.
  CHECK_EQ((unsigned long)runInstalled("--child-install"), 0ul);
  GetFileAttributesExW(toWide(installedPath(sys)).c_str(), GetFileExInfoStandard, &after);
  CHECK(CompareFileTime(&before.ftLastWriteTime, &after.ftLastWriteTime) == 0);
  CHECK(!exists(installedPath(sys) + ".new"));
  CHECK_EQ(readRaw().text, toWide(dir));
  CHECK(!isInstalledHere(sys));
  CHECK_EQ(uninstall(), Error{});
}

int childInstall() {
  WindowsSystem& sys = windowsSystem();
  int code = 0;
  if (!isInstalledHere(sys)) code |= 2;
  if (install()) code |= 1;
  std::string word = sys.commandWord();
  if (!equalFold(word, installedPath(sys))) code |= 4;
  return code;
}

void testOddities(const std::string& base) {
  WindowsSystem& sys = windowsSystem();
  // LOCALAPPDATA unset: resolved against the current folder.
  SetEnvironmentVariableW(L"LOCALAPPDATA", nullptr);
  wchar_t cwd[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, cwd);
  std::string expected = toUTF8(cwd);
  if (expected.back() != '\\') expected += '\\';
  CHECK_EQ(installDir(), expected + "Programs\\Quillmark");
  setLocalAppData(base);

  // A Path value that is not a string is an error, not an empty PATH.
  HKEY key;
  RegCreateKeyExW(HKEY_CURRENT_USER, L"Environment", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  DWORD number = 7;
  RegSetValueExW(key, L"Path", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
  RegCloseKey(key);
  Result<std::string> p = userPath(sys);
  CHECK(!p.ok());
  CHECK(install().has_value());
  writeRaw(std::nullopt);
  CHECK_EQ(uninstall(), Error{});

  // A long PATH survives the round trip.
  std::string longPath;
  for (int i = 0; i < 300; i++) longPath += "C:\\Some\\Folder" + std::to_string(i) + ";";
  writeRaw(longPath, REG_SZ);
  CHECK_EQ(userPath(sys).value, longPath);
  writeRaw(std::nullopt);

  std::printf("console processes: %u, own console: %s\n", consoleProcessCount(), windowsOwnConsole() ? "yes" : "no");
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "--child-install") return childInstall();

  if (mode == "--double-click") {
    setLocalAppData(tempFolder() + "tessaro-wine-ascii");
    doubleClick();
    return 0;
  }
  if (mode == "--install" || mode == "--uninstall") {
    // For the script's own look into the registry: an ASCII folder it can grep.
    setLocalAppData(tempFolder() + "tessaro-wine-ascii");
    Error e = mode == "--install" ? install() : uninstall();
    std::printf("%s\n", installDir().c_str());
    if (e) std::printf("error: %s\n", e->c_str());
    return e ? 1 : 0;
  }

  RawPath saved = readRaw();
  // Non-ASCII on purpose: every path crosses UTF-8 and UTF-16.
  std::string base = tempFolder() + "tessaro-wine-" + std::to_string(GetCurrentProcessId()) + "\\L\xC3\xB6k\xC3\xA5l";
  setLocalAppData(base);
  std::string dir = installDir();
  CHECK_EQ(dir, base + "\\Programs\\Quillmark");

  testInstallPathEdits(dir);
  testUninstall(dir);
  testInstalledCopy(dir);
  testOddities(base);

  if (saved.exists)
    writeRaw(toUTF8(saved.text), saved.type);
  else
    writeRaw(std::nullopt);
  std::printf(failures ? "wine install checks: %d FAILED\n" : "wine install checks: all passed\n", failures);
  return failures ? 1 : 0;
}
