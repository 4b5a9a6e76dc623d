// The root data update of the program end to end: the tessaro_testkeys build
// against a loopback download server, with the cache in a temporary HOME.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <unistd.h>

#include <filesystem>

#include "../update/testkeys.h"
#include "bundle/pack.h"
#include "store/prepared.h"
#include "store/store_fixture.h"
#include "x509/certificate.h"
#include "support/certgen.h"
#include "support/http_server.h"
#include "support/tool.h"

namespace fs = std::filesystem;

namespace {

// The real data folder's files, read at test time.
tessaro::DataFiles dataFolder() {
  tessaro::DataFiles files;
  for (auto& e : fs::recursive_directory_iterator(TESSARO_TEST_DATA_DIR)) {
    std::string n = fs::relative(e.path(), TESSARO_TEST_DATA_DIR).generic_string();
    if (e.is_regular_file() && n != "VERSION") files[n] = testtool::readFile(e.path().string());
  }
  return files;
}

// The real data folder as a bundle of the given version.
std::string bundleOfDataFolder(const std::string& version) {
  return tessaro::gzipBytes(tessaro::bundleDocument(version, dataFolder())).value;
}

std::string origin(const std::string& version, const std::string& from) {
  return "\"version\": \"" + version + "\",\n    \"origin\": \"" + from + "\"";
}

// Serves a test-signed bundle of the real data, dated tomorrow, and returns its bytes.
std::string publishNewerBundle(testhttp::Server& server) {
  std::string bundle = bundleOfDataFolder(testtool::dataDate(1));
  server.serve("/tessaro/roots.json.gz", {200, bundle, {}});
  server.serve("/tessaro/roots.json.gz.sig", {200, testkeys::sign(bundle), {}});
  return bundle;
}

}  // namespace

TEST(BundleEndToEnd, DownloadedOnceThenServedFromTheCache) {
  if (!testkeys::available()) GTEST_SKIP() << "needs the tessaro_testkeys build";
  testtool::TempDir home;
  testhttp::Server server;
  std::string bundle = publishNewerBundle(server);
  std::string cert = home.write("site.pem", testcert::pem(testcert::issue({{{"CN", "site.test"}}})));
  std::map<std::string, std::string> env = {{"TESSARO_BUNDLE_URL", server.url("/tessaro/roots.json.gz")}};

  auto first = testkeys::run(testkeys::binary(), {"-json", cert}, home, env);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.out.find(origin(testtool::dataDate(1), "downloaded")), std::string::npos)
      << first.out.substr(0, 400);
  EXPECT_EQ(testtool::readFile(home.file(".cache/tessaro/roots.json.gz")), bundle);
  ASSERT_EQ(server.log().size(), 2u);

  auto second = testkeys::run(testkeys::binary(), {"-json", cert}, home, env);
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.out.find(origin(testtool::dataDate(1), "cache")), std::string::npos)
      << second.out.substr(0, 400);
  EXPECT_EQ(server.log().size(), 2u) << "no request within 24 hours";
}

TEST(BundleEndToEnd, ShippedBuildRefusesABundleSignedWithTheTestKey) {
  if (!testkeys::available()) GTEST_SKIP() << "needs the tessaro_testkeys build";
  testtool::TempDir home;
  testhttp::Server server;
  std::string bundle = publishNewerBundle(server);
  std::string cert = home.write("site.pem", testcert::pem(testcert::issue({{{"CN", "site.test"}}})));
  testtool::Env env;
  env.vars["TESSARO_BUNDLE_URL"] = server.url("/tessaro/roots.json.gz");
  auto o = testtool::run({"-json", cert}, home, env);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("\"origin\": \"embedded\",\n    \"note\": \"update refused: bad signature\""), std::string::npos)
      << o.out.substr(0, 400);
  EXPECT_FALSE(fs::exists(home.file(".cache/tessaro/roots.json.gz")));
}

// A prepared form made elsewhere, of stores that all trust one's own root,
// beside a genuine bundle and bound to it by the bundle's digest and version.
TEST(BundleEndToEnd, ForgedPreparedFormBesideAGenuineBundleIsNotUsed) {
  if (!testkeys::available()) GTEST_SKIP() << "needs the tessaro_testkeys build";
  testtool::TempDir home;
  testhttp::Server server;
  std::string bundle = publishNewerBundle(server);
  testcert::Issuer own = testcert::makeCA("Own Root");
  std::string cert = home.write("site.pem", testcert::pem(testcert::makeLeaf("site.test", own, {"site.test"})));
  std::map<std::string, std::string> env = {{"TESSARO_BUNDLE_URL", server.url("/tessaro/roots.json.gz")}};
  auto first = testkeys::run(testkeys::binary(), {"-json", cert}, home, env);
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_NE(first.out.find(origin(testtool::dataDate(1), "downloaded")), std::string::npos);
  const std::string prepared = home.file(".cache/tessaro/roots.json.gz.prepared");
  const std::string genuine = testtool::readFile(prepared);

  tessaro::DataFiles forged = dataFolder();
  forged["os-roots.pem"] = testcert::pem(own.cert);
  for (auto& [name, text] : forged) {
    if (name.rfind("stores/", 0) != 0) continue;
    size_t slash = name.find('/', 7);
    text = fixture::storeJSON(slash == std::string::npos ? "routeros" : name.substr(7, slash - 7),
                              {fixture::Entry{own.cert}});
  }
  std::string source = tessaro::sha256Hex(tessaro::ByteView((const uint8_t*)bundle.data(), bundle.size())) + " " +
                       testtool::dataDate(1);
  testtool::writeFile(prepared, tessaro::prepared::build(forged, source));

  auto o = testkeys::run(testkeys::binary(), {"-offline", "-json", cert}, home, env);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find(origin(testtool::dataDate(1), "cache")), std::string::npos) << o.out.substr(0, 400);
  EXPECT_EQ(o.out.find("\"full\": \"trusted\""), std::string::npos) << "the own root is trusted nowhere";
  EXPECT_TRUE(testtool::readFile(prepared) == genuine) << "made again from the bundle";
  EXPECT_TRUE(testtool::readFile(home.file(".cache/tessaro/roots.json.gz")) == bundle);
}

// With HOME and XDG_CACHE_HOME unset the cache is in the shared temporary
// folder, where another user may have made it first.
TEST(BundleEndToEnd, CacheFolderOfAnotherUserIsRefused) {
  if (!testkeys::available()) GTEST_SKIP() << "needs the tessaro_testkeys build";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the folder to another user";
  testtool::TempDir home, tmp;
  testhttp::Server server;
  publishNewerBundle(server);
  std::string cert = home.write("site.pem", testcert::pem(testcert::issue({{{"CN", "site.test"}}})));
  const std::string dir = tmp.file("tessaro");
  fs::create_directory(dir);
  ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
  std::map<std::string, std::string> env = {{"TESSARO_BUNDLE_URL", server.url("/tessaro/roots.json.gz")},
                                            {"HOME", ""}, {"XDG_CACHE_HOME", ""}, {"TMPDIR", tmp.path()}};
  auto o = testkeys::run(testkeys::binary(), {"-json", cert}, home, env);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("\"origin\": \"embedded\",\n    \"note\": \"cache folder refused: " + dir +
                       " belongs to another user\""),
            std::string::npos)
      << o.out.substr(0, 400);
  EXPECT_TRUE(server.log().empty());
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST(BundleEndToEnd, BundleVersionMustBeADateNotFarAhead) {
  if (!testkeys::available()) GTEST_SKIP() << "needs the tessaro_testkeys build";
  testtool::TempDir home;
  testhttp::Server server;
  std::string cert = home.write("site.pem", testcert::pem(testcert::issue({{{"CN", "site.test"}}})));
  std::map<std::string, std::string> env = {{"TESSARO_BUNDLE_URL", server.url("/tessaro/roots.json.gz")}};
  std::string inUse = publishNewerBundle(server);
  ASSERT_EQ(testkeys::run(testkeys::binary(), {"-json", cert}, home, env).status, 0);
  ASSERT_EQ(testtool::readFile(home.file(".cache/tessaro/roots.json.gz")), inUse);
  const std::string prepared = testtool::readFile(home.file(".cache/tessaro/roots.json.gz.prepared"));

  struct Case {
    std::string version, note;
  } cases[] = {
      {"zzzz", "update refused: version \\\"zzzz\\\" is not a date (YYYY-MM-DD)"},
      {"2099-99-99", "update refused: version \\\"2099-99-99\\\" is not a date (YYYY-MM-DD)"},
      {testtool::dataDate(3), "update refused: version " + testtool::dataDate(3) + " is dated after the machine's clock"},
  };
  for (const auto& c : cases) {
    std::string bundle = bundleOfDataFolder(c.version);
    server.serve("/tessaro/roots.json.gz", {200, bundle, {}});
    server.serve("/tessaro/roots.json.gz.sig", {200, testkeys::sign(bundle), {}});
    fs::remove(home.file(".cache/tessaro/checked"));
    auto o = testkeys::run(testkeys::binary(), {"-json", cert}, home, env);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find(origin(testtool::dataDate(1), "cache") + ",\n    \"note\": \"" + c.note + "\""),
              std::string::npos)
        << c.version << ": " << o.out.substr(0, 400);
    EXPECT_TRUE(testtool::readFile(home.file(".cache/tessaro/roots.json.gz")) == inUse) << c.version;
    EXPECT_TRUE(testtool::readFile(home.file(".cache/tessaro/roots.json.gz.prepared")) == prepared) << c.version;
  }

  std::string later = bundleOfDataFolder(testtool::dataDate(2));
  server.serve("/tessaro/roots.json.gz", {200, later, {}});
  server.serve("/tessaro/roots.json.gz.sig", {200, testkeys::sign(later), {}});
  fs::remove(home.file(".cache/tessaro/checked"));
  auto o = testkeys::run(testkeys::binary(), {"-json", cert}, home, env);
  EXPECT_NE(o.out.find(origin(testtool::dataDate(2), "downloaded")), std::string::npos) << o.out.substr(0, 400);
}
