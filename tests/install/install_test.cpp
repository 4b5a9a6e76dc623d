// The installation rules against an in-memory Windows (registry, console)
// with real files in a temporary folder; the Linux build's refusal end to end.
#include "install/install.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "support/tool.h"

using namespace tessaro;
using testtool::TempDir;

namespace {

struct FakeWindows : WindowsSystem {
  std::map<std::string, std::string> env;
  Result<std::string> exe;
  std::string command = "C:\\Users\\ana\\Downloads\\tessaro.exe";
  std::optional<std::string> path;  // HKCU\Environment "Path"
  Error readError, writeError;
  int writes = 0, broadcasts = 0, copies = 0;
  unsigned consoles = 1;
  std::set<std::string> inUse;     // files that cannot be removed nor replaced by a rename
  std::set<std::string> unmovable;  // files that cannot be renamed either

  std::optional<std::string> getEnv(const std::string& name) override {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  }
  Result<std::string> executablePath() override { return exe; }
  std::string commandWord() override { return command; }
  Result<std::optional<std::string>> readUserPath() override {
    if (readError) return failure<std::optional<std::string>>(*readError);
    return {path, {}};
  }
  Error writeUserPath(const std::string& value) override {
    if (writeError) return writeError;
    writes++;
    path = value;
    return {};
  }
  void broadcastEnvironmentChange() override { broadcasts++; }
  std::vector<std::string> deletedLater;
  Error deleteAfterExit(const std::string& file) override {
    deletedLater.push_back(file);
    return {};
  }
  unsigned consoleProcessCount() override { return consoles; }
  Error copyFile(const std::string& from, const std::string& to) override {
    copies++;
    return WindowsSystem::copyFile(from, to);
  }
  Error removeFile(const std::string& p) override {
    if (inUse.count(p)) return "remove " + p + ": in use";
    return WindowsSystem::removeFile(p);
  }
  Error renameFile(const std::string& from, const std::string& to) override {
    if (inUse.count(to) || unmovable.count(from)) return "rename " + from + " " + to + ": Permission denied";
    if (inUse.erase(from)) inUse.insert(to);  // the running program keeps its file under the new name
    return WindowsSystem::renameFile(from, to);
  }
};

bool exists(const std::string& p) { return std::filesystem::exists(p); }

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
  return s;
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = (char)(c - 32);
  return s;
}

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    sys.env["LOCALAPPDATA"] = home.path() + "/Local";
    sys.exe = {home.write("Downloads/tessaro.exe", "program v1"), {}};
    dir = home.path() + "/Local/Programs/Quillmark";
    installed = dir + "/tessaro.exe";
  }
  // {D} stands for the install folder, {U} for it in upper case.
  std::string expand(const std::string& s) const {
    return replaceAll(replaceAll(s, "{D}", dir), "{U}", upper(dir));
  }

  TempDir home;
  FakeWindows sys;
  std::string dir, installed;
};

}  // namespace

TEST(PathHas, EntryMatching) {
  struct Case {
    const char* path;
    const char* folder;
    bool has;
  } cases[] = {
      {"C:\\A;C:\\Q", "C:\\Q", true},
      {"C:\\A;c:\\q\\\\", "C:\\Q", true},
      {"  C:\\Q\t;x", "C:\\Q\\", true},
      {"\xC2\xA0" "C:\\Q", "C:\\Q", true},  // no-break space is white space
      {"C:\\Q2", "C:\\Q", false},
      {"C:\\Q/", "C:\\Q", false},  // only backslashes are trailing separators
      {"C:\\ Q", "C:\\Q", false},
      {"", "C:\\Q", false},
      {";;", "C:\\Q", false},
      {"C:\\\xC3\x9Cn\xC3\xAF\\Q", "c:\\\xC3\xBCN\xC3\x8F\\q", true},        // Latin-1: Ünï / üNÏ
      {"C:\\\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0", "c:\\\xD0\xBF\xD0\x90\xD0\x9F\xD0\x9A\xD0\x90", true},  // Cyrillic
      {"C:\\\xCE\xA3\xCE\xB1", "c:\\\xCF\x83\xCE\x91", true},                // Greek
      {"C:\\STRASSE", "C:\\stra\xC3\x9F" "e", false},                         // simple folding only
      {"C:\\\xE2\x84\xAA", "c:\\k", true},                                    // Kelvin sign
  };
  for (const Case& c : cases) EXPECT_EQ(pathHas(c.path, c.folder), c.has) << c.path << " / " << c.folder;
}

TEST(PathHas, FoldAndTrimHelpers) {
  EXPECT_EQ(foldCase("S\xC3\x8C \xC3\x80"), "s\xC3\xAC \xC3\xA0");
  EXPECT_TRUE(equalFold("\xC5\x81\xC3\xB3" "d\xC5\xBA", "\xC5\x82\xC3\x93" "D\xC5\xB9"));  // Łódź
  EXPECT_FALSE(equalFold("\xC4\xB0", "i"));  // dotted capital I has no simple fold to i
  EXPECT_EQ(foldCase("a\xFF" "B"), "a\xFF" "b") << "invalid bytes pass unchanged";
  EXPECT_EQ(trimSpace(" \t\xE3\x80\x80x y\r\n"), "x y");
  EXPECT_EQ(trimSpace(" \n "), "");
}

TEST_F(Install, PathEdits) {
  struct Case {
    std::optional<std::string> before;
    std::string after;
    bool written;
  } cases[] = {
      {std::nullopt, "{D}", true},
      {"", "{D}", true},
      {"A;B", "A;B;{D}", true},
      {"A;B;", "A;B;{D}", true},
      {"A;{D}", "A;{D}", false},
      {"A;{U};B", "A;{U};B", false},
      {"A;{D}\\\\", "A;{D}\\\\", false},
      {"A; {D} ;B", "A; {D} ;B", false},
  };
  for (const Case& c : cases) {
    sys.path = c.before ? std::optional(expand(*c.before)) : std::nullopt;
    sys.writes = sys.broadcasts = 0;
    ASSERT_EQ(install(sys), Error{}) << c.after;
    EXPECT_EQ(sys.path, expand(c.after));
    EXPECT_EQ(sys.writes, c.written ? 1 : 0) << c.after;
    EXPECT_EQ(sys.broadcasts, sys.writes) << "every write is broadcast";
  }
}

TEST_F(Install, CopiesThenRenames) {
  ASSERT_EQ(install(sys), Error{});
  EXPECT_EQ(testtool::readFile(installed), "program v1");
  EXPECT_FALSE(exists(installed + ".new"));
  EXPECT_EQ(sys.copies, 1);
  EXPECT_EQ(installDir(sys), dir);
  EXPECT_EQ(installedPath(sys), installed);

  // Run from the installed copy (path spelt differently): nothing is copied, PATH stays.
  sys.exe = {home.path() + "/Local/./Programs/x/../QUILLMARK//tessaro.exe", {}};
  ASSERT_TRUE(isInstalledHere(sys));
  ASSERT_EQ(install(sys), Error{});
  EXPECT_EQ(sys.copies, 1);
  EXPECT_EQ(sys.writes, 1);

  // Another copy replaces the installed one.
  sys.exe = {home.write("Other/tessaro.exe", "program v2"), {}};
  ASSERT_EQ(install(sys), Error{});
  EXPECT_EQ(testtool::readFile(installed), "program v2");
  EXPECT_EQ(sys.writes, 1);
}

TEST_F(Install, Failures) {
  sys.exe = failure<std::string>("no module path");
  EXPECT_EQ(install(sys), Error("no module path"));
  EXPECT_FALSE(exists(dir));

  sys.exe = {home.file("missing.exe"), {}};
  Error e = install(sys);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->rfind("open " + home.file("missing.exe") + ": ", 0), 0u) << *e;
  EXPECT_EQ(sys.writes, 0);

  sys.exe = {home.write("Downloads/tessaro.exe", "program v1"), {}};
  sys.readError = "registry unreadable";
  EXPECT_EQ(install(sys), Error("registry unreadable"));
  sys.readError.reset();
  sys.writeError = "access denied";
  EXPECT_EQ(install(sys), Error("access denied"));
  EXPECT_EQ(sys.broadcasts, 0);

  sys.env["LOCALAPPDATA"] = home.write("plainfile", "x");
  e = install(sys);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->rfind("mkdir ", 0), 0u) << *e;
}

// The installed copy runs while another copy installs: it is moved aside as
// .old, deleted once it has ended, and no .new stays.
TEST_F(Install, OverTheRunningInstalledCopy) {
  ASSERT_EQ(install(sys), Error{});
  sys.inUse.insert(installed);
  sys.exe = {home.write("Other/tessaro.exe", "program v2"), {}};
  ASSERT_EQ(install(sys), Error{});
  EXPECT_EQ(testtool::readFile(installed), "program v2");
  EXPECT_FALSE(exists(installed + ".new"));
  EXPECT_EQ(testtool::readFile(installed + ".old"), "program v1");
  EXPECT_EQ(sys.deletedLater, std::vector<std::string>{installed + ".old"});

  // That .old still running too: the next one goes out of the folder.
  sys.env["TEMP"] = home.path() + "/Temp";
  std::filesystem::create_directories(home.path() + "/Temp");
  sys.inUse.insert(installed);
  sys.exe = {home.write("Third/tessaro.exe", "program v3"), {}};
  ASSERT_EQ(install(sys), Error{});
  EXPECT_EQ(testtool::readFile(installed), "program v3");
  EXPECT_FALSE(exists(installed + ".new"));
  EXPECT_EQ(testtool::readFile(home.path() + "/Temp/tessaro-replaced-1.exe"), "program v2");
}

TEST_F(Install, OverACopyThatCannotBeMovedSays) {
  ASSERT_EQ(install(sys), Error{});
  sys.inUse.insert(installed);
  sys.unmovable.insert(installed);
  sys.exe = {home.write("Other/tessaro.exe", "program v2"), {}};
  Error e = install(sys);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->rfind("cannot replace " + installed + ": it is in use, probably by a running tessaro, and could not be moved aside (rename ", 0), 0u) << *e;
  EXPECT_NE(e->find("); close it and install again"), std::string::npos) << *e;
  EXPECT_EQ(testtool::readFile(installed), "program v1");
  EXPECT_FALSE(exists(installed + ".new")) << "no 67 MB copy left behind";
  EXPECT_TRUE(sys.deletedLater.empty());
}

TEST_F(Install, MissingLocalAppDataResolvesAgainstCurrentFolder) {
  sys.env.erase("LOCALAPPDATA");
  std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(installDir(sys), cwd + "/Programs/Quillmark");
}

TEST_F(Install, UninstallPathEdits) {
  struct Case {
    std::optional<std::string> before;
    std::string after;
    bool written;
  } cases[] = {
      {"A;;{D};B", "A;B", true},
      {" {D} ;;A", "A", true},  // found and taken out by the one rule, spaces and all
      {"{U}\\", "", true},
      {"A;B", "A;B", false},
      {std::nullopt, "", false},
  };
  for (const Case& c : cases) {
    sys.path = c.before ? std::optional(expand(*c.before)) : std::nullopt;
    ASSERT_EQ(install(sys), Error{});
    sys.path = c.before ? std::optional(expand(*c.before)) : std::nullopt;
    sys.writes = 0;
    ASSERT_EQ(uninstall(sys), Error{});
    EXPECT_FALSE(exists(dir)) << c.after;
    EXPECT_EQ(sys.path.value_or(""), expand(c.after));
    EXPECT_EQ(sys.writes, c.written ? 1 : 0) << c.after;
  }
}

TEST_F(Install, UninstallKeepsPathWhileFolderIsNotEmpty) {
  ASSERT_EQ(install(sys), Error{});
  std::string before = expand("A;{D}");
  sys.path = before;
  sys.inUse.insert(installed);  // that copy is running, and this one is another
  Error e = uninstall(sys);
  EXPECT_EQ(e, Error("remove " + installed + ": in use")) << "no success while the program stays";
  EXPECT_TRUE(exists(installed));
  EXPECT_EQ(sys.path, before);

  sys.inUse.clear();
  home.write("Local/Programs/Quillmark/notes.txt", "mine");
  EXPECT_EQ(uninstall(sys), Error{});
  EXPECT_FALSE(exists(installed));
  EXPECT_TRUE(exists(dir));
  EXPECT_EQ(sys.path, before);
}

// Typed as the double-click screen says: the installed copy removes itself.
TEST_F(Install, UninstallFromTheRunningInstalledCopy) {
  ASSERT_EQ(install(sys), Error{});
  home.write("Local/Programs/Quillmark/tessaro.exe.old", "program v0");  // left by a self-update
  sys.env["TEMP"] = home.path() + "/Temp";
  std::filesystem::create_directories(home.path() + "/Temp");
  sys.exe = {installed, {}};
  sys.inUse.insert(installed);
  sys.path = expand("A;{D}");
  ASSERT_EQ(uninstall(sys), Error{});
  EXPECT_FALSE(exists(dir)) << "the program moved out, .old removed, the folder gone";
  EXPECT_EQ(sys.path, "A");
  std::string aside = home.path() + "/Temp/tessaro-uninstalled-1.exe";
  EXPECT_EQ(sys.deletedLater, std::vector<std::string>{aside});
  EXPECT_EQ(testtool::readFile(aside), "program v1") << "deleted once the program has ended";

  // Without TEMP it goes beside the folder.
  sys.exe = {home.path() + "/Downloads/tessaro.exe", {}};
  ASSERT_EQ(install(sys), Error{});
  sys.exe = {installed, {}};
  sys.inUse.insert(installed);
  sys.env.erase("TEMP");
  sys.deletedLater.clear();
  ASSERT_EQ(uninstall(sys), Error{});
  EXPECT_EQ(sys.deletedLater, std::vector<std::string>{home.path() + "/Local/Programs/tessaro-uninstalled-1.exe"});
}

TEST_F(Install, UninstallOddStates) {
  // Nothing installed: no error, and a stale PATH entry goes.
  sys.path = expand("A;{D}");
  EXPECT_EQ(uninstall(sys), Error{});
  EXPECT_EQ(sys.path, "A");

  // A copy left by a failed install does not keep the folder alive.
  home.write("Local/Programs/Quillmark/tessaro.exe.new", "half");
  sys.path = expand("{D}");
  EXPECT_EQ(uninstall(sys), Error{});
  EXPECT_FALSE(exists(dir));
  EXPECT_EQ(sys.path, "");

  sys.path = expand("{D}");
  sys.readError = "registry unreadable";
  EXPECT_EQ(uninstall(sys), Error{}) << "an unreadable PATH is left alone";
  sys.readError.reset();
  sys.writeError = "access denied";
  EXPECT_EQ(uninstall(sys), Error("access denied"));
}

TEST(Console, OwnConsoleOnlyWhenAlone) {
  FakeWindows sys;
  for (unsigned n : {0u, 1u, 2u, 4u}) {
    sys.consoles = n;
    EXPECT_EQ(windowsOwnConsole(sys), n == 1) << n;
  }
}

namespace {

std::string explanation(const std::string& name) {
  return "\n" + name + " is a command-line program: it needs a target to check.\n\n"
         "Open a terminal (on Windows a Command Prompt) and type for example:\n\n"
         "    " + name + " " + exampleHost() + "\n    " + name + " -help\n\n";
}

const char* kWait = "Press Enter to close this window.";

}  // namespace

TEST_F(Install, DoubleClickAnswers) {
  struct Case {
    const char* input;
    bool installs;
  } cases[] = {
      {"\n", true}, {"", true}, {"y\n", true}, {"YES\r\n", true}, {"  yes  \n", true}, {"s\n", true},
      {"si\n", true}, {"S\xC3\xAC\n", true}, {"S\xC3\x8C\n", true}, {"n\n", false}, {"no\n", false},
      {"maybe\n", false}, {"yes please\n", false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(dir);
    std::istringstream in(c.input);
    std::ostringstream out;
    doubleClick(sys, in, out);
    EXPECT_EQ(exists(installed), c.installs) << c.input;
    EXPECT_EQ(out.str().find("is a command-line program: it needs a target") != std::string::npos, !c.installs)
        << c.input;
  }
}

TEST_F(Install, DoubleClickTexts) {
  std::string question =
      "\ntessaro is a command-line program.\n\n"
      "Install it so that you can type \"tessaro\" in any Command Prompt, like ping?\n"
      "It goes into " + dir + ", for your user only, no administrator rights. [Y/n] ";
  std::istringstream in("y\n\nleft over\n");
  std::ostringstream out;
  doubleClick(sys, in, out);
  EXPECT_EQ(out.str(), question +
                           "\nInstalled. Close ALL terminal windows (Windows Terminal included: its new tabs keep the "
                           "old PATH),\nopen a new one and type for example:\n\n    tessaro " + exampleHost() +
                           "\n    tessaro -help\n\nTo remove it: tessaro -uninstall\n\n" + kWait);
  std::string rest;
  std::getline(in, rest);
  EXPECT_EQ(rest, "left over") << "one line for the answer, one for Enter";

  // Declined: the explanation, named after how the program was started, then the wait.
  std::filesystem::remove_all(dir);
  std::istringstream no("n\n\n");
  std::ostringstream out2;
  doubleClick(sys, no, out2);
  EXPECT_EQ(out2.str(), question + explanation("tessaro.exe") + kWait);

  // Installation fails.
  sys.path.reset();
  sys.writeError = "access denied";
  std::istringstream yes("\n");
  std::ostringstream out3;
  doubleClick(sys, yes, out3);
  EXPECT_EQ(out3.str(), question + "\ninstallation failed: access denied\n\n" + kWait);
}

TEST_F(Install, DoubleClickOnInstalledCopyOnlyExplains) {
  sys.exe = {installed, {}};
  sys.command = "C:/Users/ana/tessaro";
  std::istringstream in("\n");
  std::ostringstream out;
  doubleClick(sys, in, out);
  EXPECT_EQ(out.str(), explanation("tessaro") + kWait);
  EXPECT_FALSE(exists(dir));

  // Not alone on the console: no wait, the input is not touched.
  sys.consoles = 3;
  std::istringstream in2("keep\n");
  std::ostringstream out2;
  explainAndWait(sys, in2, out2);
  EXPECT_EQ(out2.str(), explanation("tessaro"));
  std::string rest;
  std::getline(in2, rest);
  EXPECT_EQ(rest, "keep");
}

TEST(InstallCommand, RefusedOutsideWindows) {
  TempDir home;
  for (std::vector<std::string> args :
       std::vector<std::vector<std::string>>{{"-install"}, {"-uninstall"}, {"-install", "-uninstall", "x"}}) {
    auto o = testtool::run(args, home);
    EXPECT_EQ(o.status, 1) << args[0];
    EXPECT_EQ(o.err, "tessaro: installation is only available on Windows\n");
    EXPECT_EQ(o.out, "");
  }
  auto none = testtool::run({}, home);
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.err.rfind("usage: tessaro [options]", 0), 0u) << none.err;
}
