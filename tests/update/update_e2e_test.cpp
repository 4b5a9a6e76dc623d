// -update of a copy of the program, end to end, against a loopback download server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "pgp.h"
#include "support/http_server.h"
#include "support/tool.h"
#include "testkeys.h"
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
  void publish(const std::string& asset, const std::string& signature) {
    std::string path = "/strumenti/tessaro/0.1.3/" + tessaro::update::assetName("0.1.3");
    server.serve("/strumenti/tessaro/latest.json", {200, "{\"version\":\"0.1.3\",\"date\":\"2026-01-01\"}", {}});
    server.serve(path, {200, asset, {}});
    server.serve(path + ".asc", {200, signature, {}});
  }
  testtool::Output update() {
    return testkeys::run(program, {"-update"}, home, {{"QUILLMARK_REPO_BASE", server.url("/strumenti/")}});
  }
};

const std::string kNewBuild = "#!/bin/sh\necho 0.1.3\n";

}  // namespace

TEST(UpdateEndToEnd, ReplacesTheProgramWithTheSignedNewerBuild) {
  if (!testkeys::available()) GTEST_SKIP() << "needs the tessaro_testkeys build";
  Installed inst;
  testpgp::Key maker = makerKey();
  std::string asset = testpgp::tarGz({{"tessaro-0.1.3/tessaro", kNewBuild}});
  inst.publish(asset, maker.sign(asset));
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

TEST(UpdateEndToEnd, SignatureByAnotherKeyChangesNothing) {
  if (!testkeys::available()) GTEST_SKIP() << "needs the tessaro_testkeys build";
  Installed inst;
  testpgp::Key stranger("Stranger <stranger@test.invalid>");
  std::string asset = testpgp::tarGz({{"tessaro-0.1.3/tessaro", kNewBuild}});
  inst.publish(asset, stranger.sign(asset));
  auto o = inst.update();
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "tessaro: signature NOT valid, nothing changed: signature made by unknown entity\n");
  EXPECT_EQ(testtool::readFile(inst.program), inst.original) << "byte for byte";
  EXPECT_FALSE(fs::exists(inst.program + ".new"));
  EXPECT_FALSE(fs::exists(inst.program + ".old"));
}
