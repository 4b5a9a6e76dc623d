#include "update/update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "pgp.h"
#include "release_list.h"
#include "support/http_server.h"
#include "support/tool.h"
#include "update/manifest.h"
#include "build_settings.h"

using namespace tessaro;
using namespace tessaro::update;
namespace fs = std::filesystem;

namespace {

const std::string kOld = "#!old program 0.1.2\n";
const std::string kNew = "#!new program 0.1.3\n";

testpgp::Key& releaseKey() {
  static testpgp::Key k("Test Release <release@test.invalid>");
  return k;
}
testpgp::Key& otherKey() {
  static testpgp::Key k("Someone Else <other@test.invalid>");
  return k;
}

// A published release on a loopback download server and a copy of the program to update.
struct Release {
  testhttp::Server server;
  testtool::TempDir dir;
  std::string own = dir.file("tessaro");
  std::ostringstream out;

  Release() { testtool::writeFile(own, kOld); }
  std::string base() const { return server.url("/strumenti/"); }
  std::string assetPath(const std::string& v) const { return "/strumenti/tessaro/" + v + "/" + assetName(v); }
  std::string listPath(const std::string& v) const { return "/strumenti/tessaro/" + v + "/" + manifestName(v); }
  void index(const std::string& body, int status = 200) {
    server.serve("/strumenti/tessaro/latest.json", {status, body, {}});
  }
  // The index, the release list of `asset` signed by `signer`, and the asset.
  void publish(const std::string& version, const std::string& asset, const testpgp::Key& signer = releaseKey()) {
    index("{\"version\":\"" + version + "\",\"date\":\"2026-01-01\"}");
    std::string list = testrelease::list(version, {{platformName(), assetName(version), asset}});
    server.serve(listPath(version), {200, list, {}});
    server.serve(listPath(version) + ".asc", {200, signer.sign(list), {}});
    server.serve(assetPath(version), {200, asset, {}});
  }
  Error run(const std::string& key = releaseKey().publicBlock()) {
    Context s;
    s.ownPath = own;
    s.base = base();
    s.keyBlock = key;
    s.out = &out;
    // The programs here are not runnable; the end-to-end tests run real ones.
    s.versionOf = [](const std::string&) { return success(std::string("0.1.3")); };
    return runWith(s);
  }
  bool onlyTheProgram() const {
    return !fs::exists(own + ".new") && !fs::exists(own + ".old") && testtool::readFile(own) == kOld;
  }
};

std::string program(const std::string& content = kNew) {
  return testpgp::tarGz({{"tessaro-0.1.3", "", true}, {"tessaro-0.1.3/README", "read me"},
                         {"tessaro-0.1.3/tessaro", content}});
}

}  // namespace

TEST(NewerVersion, DottedNumbers) {
  struct {
    const char *candidate, *own;
    bool newer;
  } cases[] = {
      {"0.1.10", "0.1.2", true}, {"0.2", "0.1.2", true},    {"0.1.2.0", "0.1.2", false}, {"0.1.2", "0.1.2", false},
      {"0.1.1", "0.1.2", false}, {"1", "0.9.9", true},      {"0.1.2-beta", "0.1.2", false}, {"0.1.3", "0.1.2-beta", true},
      {"0.1.x", "0.1.0", false}, {"0.1.2.1", "0.1.2", true}, {"", "0.1.2", false},
  };
  for (auto& c : cases) EXPECT_EQ(newerVersion(c.candidate, c.own), c.newer) << c.candidate << " vs " << c.own;
}

TEST(DownloadBase, TheVariableNamesAFolder) {
  const std::string builtIn = settings::updateBase;
  struct {
    std::optional<std::string> variable;
    std::string base;
  } cases[] = {
      {std::nullopt, builtIn},
      {"", builtIn},
      {"http://127.0.0.1:8080/strumenti/", "http://127.0.0.1:8080/strumenti/"},
      {"http://127.0.0.1:8080/strumenti", "http://127.0.0.1:8080/strumenti/"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/"},
  };
  ASSERT_EQ(builtIn.back(), '/');
  for (auto& c : cases) EXPECT_EQ(downloadBase(c.variable), c.base) << c.variable.value_or("(not set)");
}

TEST(AssetName, ThisSystem) {
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(assetName("0.1.3"), "tessaro-0.1.3-linux-amd64.tar.gz");
#endif
}

TEST(FromTarGz, FindsTheProgramOrSaysItIsMissing) {
  auto found = fromTarGz(program(), "tessaro");
  ASSERT_TRUE(found.ok()) << *found.error;
  EXPECT_EQ(found.value, kNew);

  auto top = fromTarGz(testpgp::tarGz({{"tessaro", "top level"}}), "tessaro");
  ASSERT_TRUE(top.ok());
  EXPECT_EQ(top.value, "top level");

  auto linkFirst = fromTarGz(testpgp::tarGz({{"a/tessaro", "../b/tessaro", false, true}, {"b/tessaro", "real"}}), "tessaro");
  ASSERT_TRUE(linkFirst.ok());
  EXPECT_EQ(linkFirst.value, "real") << "only regular files count";

  std::string whole = program();
  struct {
    const char* name;
    std::string archive;
  } missing[] = {
      {"no program", testpgp::tarGz({{"dir/README", "x"}, {"dir/tessaro.exe", "y"}, {"tessaro-dir", "", true}})},
      {"cut before the program", whole.substr(0, 40)},
      {"empty archive", testpgp::tarGz({})},
  };
  for (auto& m : missing) EXPECT_EQ(fromTarGz(m.archive, "tessaro").error.value_or("ok"), "program not found in the archive")
                              << m.name;
  EXPECT_EQ(fromTarGz("not an archive at all", "tessaro").error.value_or("ok"), "gzip: invalid header");
  std::string gzText = testpgp::tarGz({{"x", "y"}}).substr(0, 10) + "garbage after a gzip header";
  EXPECT_EQ(fromTarGz(gzText, "tessaro").error.value_or("ok"), "program not found in the archive");
  EXPECT_EQ(fromTarGz(testpgp::tarGz({{"tessaro", "x"}}, true), "tessaro").error.value_or("ok"), "gzip: invalid header")
      << "an archive that is not compressed was not published as tar.gz";
}

TEST(CheckSignature, OnlyTheReleaseKeyOverTheExactBytes) {
  std::string data = program();
  std::string sig = releaseKey().sign(data);
  auto ok = checkSignature(data, sig, releaseKey().publicBlock());
  EXPECT_FALSE(ok.keyRing);
  EXPECT_FALSE(ok.signature) << *ok.signature;

  std::string changed = data;
  changed[changed.size() / 2] ^= 1;
  auto a = checkSignature(changed, sig, releaseKey().publicBlock());
  EXPECT_FALSE(a.keyRing);
  EXPECT_TRUE(a.signature);
  auto b = checkSignature(data, otherKey().sign(data), releaseKey().publicBlock());
  EXPECT_TRUE(b.signature);
  EXPECT_EQ(b.signature.value_or(""), "signature made by unknown entity");
  auto c = checkSignature(data, "-----BEGIN PGP SIGNATURE-----\n\nAAAA\n-----END PGP SIGNATURE-----\n",
                          releaseKey().publicBlock());
  EXPECT_TRUE(c.signature);
  auto d = checkSignature(data, data.substr(0, data.size() - 1) + "", releaseKey().publicBlock());
  EXPECT_TRUE(d.signature);

  for (std::string block : {std::string(""), std::string("not a key block")}) {
    auto k = checkSignature(data, sig, block);
    ASSERT_TRUE(k.keyRing) << "block: " << block;
    EXPECT_EQ(k.keyRing->rfind("cannot read the release key: ", 0), 0u) << *k.keyRing;
  }
}

TEST(ReplaceSelf, SwapKeepsTheOldFileAndFailuresPutItBack) {
  testtool::TempDir d;
  std::string own = d.file("tessaro");
  testtool::writeFile(own, kOld);
  testtool::writeFile(own + ".old", "older still");
  ASSERT_FALSE(replaceSelf(own, kNew));
  EXPECT_EQ(testtool::readFile(own), kNew);
  EXPECT_EQ(testtool::readFile(own + ".old"), kOld);
  EXPECT_FALSE(fs::exists(own + ".new"));
  struct stat st;
  ASSERT_EQ(stat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  // The second rename fails: the previous program is back and no .new is left.
  testtool::writeFile(own, kOld);
  fs::remove(own + ".old");
  int calls = 0;
  Error e = replaceSelfWith(own, kNew, [&](const char* from, const char* to) {
    if (++calls == 2) {
      errno = EXDEV;
      return -1;
    }
    return std::rename(from, to);
  });
  ASSERT_TRUE(e);
  EXPECT_EQ(testtool::readFile(own), kOld);
  EXPECT_FALSE(fs::exists(own + ".new"));
  EXPECT_FALSE(fs::exists(own + ".old"));

  // The first rename fails: nothing moved, the .new file is gone.
  Error first = replaceSelfWith(own, kNew, [](const char*, const char*) {
    errno = EACCES;
    return -1;
  });
  ASSERT_TRUE(first);
  EXPECT_EQ(testtool::readFile(own), kOld);
  EXPECT_FALSE(fs::exists(own + ".new"));

  // A folder that cannot be written, even by root: its path runs through a file.
  testtool::writeFile(d.file("plainfile"), "x");
  std::string blocked = d.file("plainfile") + "/tessaro";
  Error w = replaceSelf(blocked, kNew);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->rfind("cannot write next to " + blocked + ": ", 0), 0u) << *w;
  EXPECT_EQ(testtool::readFile(d.file("plainfile")), "x");
}

TEST(RunUpdate, ReplacesTheProgramWithANewerSignedRelease) {
  Release r;
  std::string asset = program();
  r.publish("0.1.3", asset);
  Error e = r.run();
  ASSERT_FALSE(e) << *e;
  EXPECT_EQ(r.out.str(),
            "downloading tessaro 0.1.3 ...\n"
            "GPG signature of the Quillmark: valid\n"
            "tessaro updated: 0.1.2 \xE2\x86\x92 0.1.3\n");
  EXPECT_EQ(testtool::readFile(r.own), kNew);
  EXPECT_EQ(testtool::readFile(r.own + ".old"), kOld);
  EXPECT_FALSE(fs::exists(r.own + ".new"));
  for (auto& req : r.server.log()) EXPECT_EQ(req.headers["user-agent"], "tessaro/0.1.2 (update)") << req.path;
  EXPECT_EQ(r.server.count(r.listPath("0.1.3") + ".asc"), 1u);
}

TEST(RunUpdate, LatestVersionDownloadsNothingAndClearsTheOldFile) {
  Release r;
  testtool::writeFile(r.own + ".old", "left by the previous update");
  r.index("{\"version\":\"0.1.2\",\"date\":\"2026-01-01\"}");
  ASSERT_FALSE(r.run());
  EXPECT_EQ(r.out.str(), "tessaro 0.1.2 is the latest version\n");
  EXPECT_EQ(r.server.log().size(), 1u);
  EXPECT_TRUE(r.onlyTheProgram());
}

TEST(RunUpdate, EveryFailureLeavesTheProgramAsItWas) {
  std::string asset = program();
  std::string noProgram = testpgp::tarGz({{"tessaro-0.1.3/README", "x"}});
  struct Case {
    const char* name;
    std::function<void(Release&)> setup;
    std::string error;  // "prefix*": starts with
  } cases[] = {
      {"index not JSON", [](Release& r) { r.index("<html>oops</html>"); }, "cannot read latest.json"},
      {"index without version", [](Release& r) { r.index("{\"date\":\"2026-01-01\"}"); }, "cannot read latest.json"},
      {"index with empty version", [](Release& r) { r.index("{\"version\":\"\"}"); }, "cannot read latest.json"},
      {"index 404", [](Release& r) { r.index("", 404); }, "*: HTTP 404"},
      {"asset 404",
       [&](Release& r) {
         r.publish("0.1.3", asset);
         r.server.serve(r.assetPath("0.1.3"), {404, "", {}});
       },
       "*/strumenti/tessaro/0.1.3/" + assetName("0.1.3") + ": HTTP 404"},
      {"signature 404",
       [&](Release& r) {
         r.publish("0.1.3", asset);
         r.server.serve(r.listPath("0.1.3") + ".asc", {404, "", {}});
       },
       "*-release.json.asc: HTTP 404"},
      {"signed by another key", [&](Release& r) { r.publish("0.1.3", asset, otherKey()); },
       "signature NOT valid, nothing changed: signature made by unknown entity"},
      {"list changed after signing",
       [&](Release& r) {
         r.publish("0.1.3", asset);
         std::string list = testrelease::list("0.1.3", {{platformName(), assetName("0.1.3"), asset + "x"}});
         r.server.serve(r.listPath("0.1.3"), {200, list, {}});
       },
       "signature NOT valid, nothing changed: *"},
      {"list not readable",
       [&](Release& r) {
         r.publish("0.1.3", asset);
         std::string list = "{\"program\": \"tessaro\", \"version\": \"0.1.3\", \"assets\": [{\"platform\": \"x\"}]}";
         r.server.serve(r.listPath("0.1.3"), {200, list, {}});
         r.server.serve(r.listPath("0.1.3") + ".asc", {200, releaseKey().sign(list), {}});
       },
       "cannot read the signed release list"},
      {"asset changed after signing",
       [&](Release& r) {
         std::string changed = asset;
         changed[changed.size() - 10] ^= 1;
         r.publish("0.1.3", asset);
         r.server.serve(r.assetPath("0.1.3"), {200, changed, {}});
       },
       assetName("0.1.3") + " does not match its SHA-256 in the signed release list, nothing changed"},
      {"asset cut short",
       [&](Release& r) {
         r.publish("0.1.3", asset);
         testhttp::Reply cut{200, asset.substr(0, asset.size() / 2), {}};
         cut.declaredLength = (long)asset.size();
         r.server.serve(r.assetPath("0.1.3"), cut);
       },
       "Get \"*"},
      {"archive without the program", [&](Release& r) { r.publish("0.1.3", noProgram); },
       "program not found in the archive"},
  };
  for (auto& c : cases) {
    Release r;
    c.setup(r);
    Error e = r.run();
    ASSERT_TRUE(e) << c.name;
    if (c.error[0] == '*')
      EXPECT_TRUE(e->size() >= c.error.size() - 1 && e->compare(e->size() - (c.error.size() - 1), std::string::npos,
                                                                 c.error.substr(1)) == 0)
          << c.name << ": " << *e;
    else if (c.error.back() == '*')
      EXPECT_EQ(e->rfind(c.error.substr(0, c.error.size() - 1), 0), 0u) << c.name << ": " << *e;
    else
      EXPECT_EQ(*e, c.error) << c.name;
    EXPECT_TRUE(r.onlyTheProgram()) << c.name;
  }
}

TEST(RunUpdate, UnwritableProgramFolderChangesNothing) {
  Release r;
  std::string asset = program();
  r.publish("0.1.3", asset);
  testtool::writeFile(r.dir.file("afile"), "x");
  Context s;
  s.ownPath = r.dir.file("afile") + "/tessaro";
  s.base = r.base();
  s.keyBlock = releaseKey().publicBlock();
  s.out = &r.out;
  s.versionOf = [](const std::string&) { return success(std::string("0.1.3")); };
  Error e = runWith(s);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->rfind("cannot write next to " + s.ownPath + ": ", 0), 0u) << *e;
  EXPECT_EQ(testtool::readFile(r.dir.file("afile")), "x");
}

TEST(RunUpdate, MissingReleaseKeyStopsBeforeAnyChange) {
  Release r;
  std::string asset = program();
  r.publish("0.1.3", asset);
  Error e = r.run("");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->rfind("cannot read the release key: ", 0), 0u) << *e;
  EXPECT_TRUE(r.onlyTheProgram());
}
