// -update of a copy of the program, end to end, against a loopback download server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "pgp.h"
#include "release_list.h"
#include "support/http_server.h"
#include "support/tool.h"
#include "testkeys.h"
#include "update/manifest.h"
#include "update/update.h"

namespace fs = std::filesystem;

namespace {

// The release key of the test build, with its secret half, to sign as the maker would.
testpgp::Key makerKey() {
  return testpgp::Key("tessaro test release <release@test.invalid>",
                      testtool::readFile(testkeys::keyFile("release-secret.asc")));
}

struct Installed {
  testtool::TempDir home;
  testhttp::Server server;
  std::string program = home.file("bin/tessaro");
  std::string original;

  Installed() {
    fs::create_directories(home.file("bin"));
    fs::copy_file(testkeys::binary(), program);
    chmod(program.c_str(), 0755);
    original = testtool::readFile(program);
  }
  // latest.json names `announced`; the list, its signature and this system's
  // asset are served under that version.
  void publish(const std::string& announced, const std::string& list, const std::string& listSignature,
               const std::string& asset) {
    std::string dir = "/strumenti/tessaro/" + announced + "/";
    server.serve("/strumenti/tessaro/latest.json", {200, "{\"version\":\"" + announced + "\",\"date\":\"2026-01-01\"}", {}});
    server.serve(dir + tessaro::update::manifestName(announced), {200, list, {}});
    server.serve(dir + tessaro::update::manifestName(announced) + ".asc", {200, listSignature, {}});
    server.serve(dir + tessaro::update::assetName(announced), {200, asset, {}});
  }
  bool unchanged() const {
    return testtool::readFile(program) == original && !fs::exists(program + ".new") && !fs::exists(program + ".old");
  }
  testtool::Output update(const std::string& base = "/strumenti/") {
    return testkeys::run(program, {"-update"}, home, {{"QUILLMARK_REPO_BASE", server.url(base)}});
  }
};

// A program that answers -version as a build of `version` does.
std::string build(const std::string& version) { return "#!/bin/sh\necho " + version + "\n"; }
const std::string kNewBuild = build("0.1.3");

std::string packed(const std::string& version, const std::string& program) {
  return testpgp::tarGz({{"tessaro-" + version + "/tessaro", program}});
}
const std::string kHere = tessaro::update::platformName();
std::string assetHere(const std::string& version) { return tessaro::update::assetName(version); }

// An ELF header for 64-bit ARM: a program this machine cannot start.
std::string aarch64Program() {
  std::string elf(64, '\0');
  elf.replace(0, 7, "\x7f" "ELF\x02\x01\x01");
  elf[16] = 2;            // executable
  elf[18] = char(0xB7);   // EM_AARCH64
  elf[20] = 1;            // version
  elf[52] = 64;           // header size
  elf[54] = 56;           // program header entry size
  return elf;
}

}  // namespace

TEST(UpdateEndToEnd, ReplacesTheProgramWithTheSignedNewerBuild) {
  if (!testkeys::available()) GTEST_SKIP() << "needs the tessaro_testkeys build";
  Installed inst;
  testpgp::Key maker = makerKey();
  std::string asset = packed("0.1.3", kNewBuild);
  std::string list = testrelease::list("0.1.3", {{kHere, assetHere("0.1.3"), asset}});
  inst.publish("0.1.3", list, maker.sign(list), asset);
  auto o = inst.update();
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out,
            "downloading tessaro 0.1.3 ...\nGPG signature of the Quillmark: valid\n"
            "tessaro updated: 0.1.2 \xE2\x86\x92 0.1.3\n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(testtool::readFile(inst.program), kNewBuild);
  EXPECT_EQ(testtool::readFile(inst.program + ".old"), inst.original);
  EXPECT_FALSE(fs::exists(inst.program + ".new"));
  auto v = testkeys::run(inst.program, {}, inst.home);
  EXPECT_EQ(v.out, "0.1.3\n") << "the new build runs in place";
}

TEST(UpdateEndToEnd, ABaseWithoutItsFinalSlashIsTheSameFolder) {
  if (!testkeys::available()) GTEST_SKIP() << "needs the tessaro_testkeys build";
  Installed inst;
  testpgp::Key maker = makerKey();
  std::string asset = packed("0.1.3", kNewBuild);
  std::string list = testrelease::list("0.1.3", {{kHere, assetHere("0.1.3"), asset}});
  inst.publish("0.1.3", list, maker.sign(list), asset);
  auto o = inst.update("/strumenti");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(testtool::readFile(inst.program), kNewBuild);
}

TEST(UpdateEndToEnd, SignatureByAnotherKeyChangesNothing) {
  if (!testkeys::available()) GTEST_SKIP() << "needs the tessaro_testkeys build";
  Installed inst;
  testpgp::Key stranger("Stranger <stranger@test.invalid>");
  std::string asset = packed("0.1.3", kNewBuild);
  std::string list = testrelease::list("0.1.3", {{kHere, assetHere("0.1.3"), asset}});
  inst.publish("0.1.3", list, stranger.sign(list), asset);
  auto o = inst.update();
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "tessaro: signature NOT valid, nothing changed: signature made by unknown entity\n");
  EXPECT_EQ(testtool::readFile(inst.program), inst.original) << "byte for byte";
  EXPECT_FALSE(fs::exists(inst.program + ".new"));
  EXPECT_FALSE(fs::exists(inst.program + ".old"));
}

// Each release below is signed by the maker's own key: the signature alone
// must not decide what is installed.
TEST(UpdateEndToEnd, SignedReleasesThatDoNotFitAreRefused) {
  if (!testkeys::available()) GTEST_SKIP() << "needs the tessaro_testkeys build";
  testpgp::Key maker = makerKey();
  const std::string good = packed("0.1.3", kNewBuild);
  const std::string older = packed("0.1.1", build("0.1.1"));
  const std::string arm = packed("0.1.3", aarch64Program());
  struct Case {
    const char* name;
    std::string announced, list, asset;
    std::string error;  // after "tessaro: "; {new} stands for the program's .new path
  } cases[] = {
      {"an older release served as the newer", "0.1.3", testrelease::list("0.1.1", {{kHere, assetHere("0.1.1"), older}}),
       older, "release 0.1.1 is not newer than 0.1.2, nothing changed"},
      {"the running version served as newer", "0.1.3",
       testrelease::list("0.1.2", {{kHere, assetHere("0.1.2"), packed("0.1.2", build("0.1.2"))}}),
       packed("0.1.2", build("0.1.2")), "release 0.1.2 is not newer than 0.1.2, nothing changed"},
      {"another release than announced", "0.1.4", testrelease::list("0.1.3", {{kHere, assetHere("0.1.3"), good}}),
       good, "the signed release is 0.1.3, not 0.1.4 as latest.json says, nothing changed"},
      {"another system's asset under this system's name", "0.1.3",
       testrelease::list("0.1.3", {{kHere, assetHere("0.1.3"), good}, {"linux-arm64", "tessaro-0.1.3-linux-arm64.tar.gz", arm}}),
       arm, assetHere("0.1.3") + " does not match its SHA-256 in the signed release list, nothing changed"},
      {"a release without this system", "0.1.3",
       testrelease::list("0.1.3", {{"linux-arm64", "tessaro-0.1.3-linux-arm64.tar.gz", arm}}), arm,
       "release 0.1.3 has no program for " + kHere + ", nothing changed"},
      {"another system's program listed as this one's", "0.1.3",
       testrelease::list("0.1.3", {{kHere, assetHere("0.1.3"), arm}}), arm,
       "the new program does not run here, nothing changed: cannot run {new}: Exec format error"},
      {"a program that says another version", "0.1.3",
       testrelease::list("0.1.3", {{kHere, assetHere("0.1.3"), packed("0.1.3", build("0.1.1"))}}),
       packed("0.1.3", build("0.1.1")), "the new program says it is 0.1.1, not 0.1.3, nothing changed"},
      {"a list for another program", "0.1.3", testrelease::list("0.1.3", {{kHere, assetHere("0.1.3"), good}}, "quillmark"),
       good, "the signed release list is for quillmark, nothing changed"},
  };
  for (auto& c : cases) {
    Installed inst;
    inst.publish(c.announced, c.list, maker.sign(c.list), c.asset);
    auto o = inst.update();
    std::string error = c.error;
    if (size_t at = error.find("{new}"); at != std::string::npos) error.replace(at, 5, inst.program + ".new");
    EXPECT_EQ(o.status, 1) << c.name;
    EXPECT_EQ(o.err, "tessaro: " + error + "\n") << c.name;
    EXPECT_TRUE(inst.unchanged()) << c.name << ": the installed program byte for byte, no .new or .old";
    EXPECT_EQ(testkeys::run(inst.program, {"-version"}, inst.home).out, "0.1.2\n") << c.name;
  }
}

TEST(UpdateEndToEnd, AnAssetSignedWithoutTheReleaseListIsNotInstalled) {
  if (!testkeys::available()) GTEST_SKIP() << "needs the tessaro_testkeys build";
  Installed inst;
  testpgp::Key maker = makerKey();
  std::string asset = packed("0.1.3", kNewBuild);
  std::string path = "/strumenti/tessaro/0.1.3/" + assetHere("0.1.3");
  inst.server.serve("/strumenti/tessaro/latest.json", {200, "{\"version\":\"0.1.3\"}", {}});
  inst.server.serve(path, {200, asset, {}});
  inst.server.serve(path + ".asc", {200, maker.sign(asset), {}});
  auto o = inst.update();
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find(tessaro::update::manifestName("0.1.3") + ": HTTP 404"), std::string::npos) << o.err;
  EXPECT_TRUE(inst.unchanged());
}
