// The root data update of the program end to end: the tessaro_testkeys build
// against a loopback download server, with the cache in a temporary HOME.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <filesystem>

#include "../update/testkeys.h"
#include "bundle/pack.h"
#include "support/certgen.h"
#include "support/http_server.h"
#include "support/tool.h"

namespace fs = std::filesystem;

namespace {

// The real data folder, read at test time, as a bundle of the given version.
std::string bundleOfDataFolder(const std::string& version) {
  tessaro::DataFiles files;
  for (auto& e : fs::recursive_directory_iterator(TESSARO_TEST_DATA_DIR)) {
    std::string n = fs::relative(e.path(), TESSARO_TEST_DATA_DIR).generic_string();
    if (e.is_regular_file() && n != "VERSION") files[n] = testtool::readFile(e.path().string());
  }
  return tessaro::gzipBytes(tessaro::bundleDocument(version, files)).value;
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
  EXPECT_NE(first.out.find("\"version\": \"" + testtool::dataDate(1) + "\",\n    \"origin\": \"downloaded\""), std::string::npos)
      << first.out.substr(0, 400);
  EXPECT_EQ(testtool::readFile(home.file(".cache/tessaro/roots.json.gz")), bundle);
  ASSERT_EQ(server.log().size(), 2u);

  auto second = testkeys::run(testkeys::binary(), {"-json", cert}, home, env);
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.out.find("\"version\": \"" + testtool::dataDate(1) + "\",\n    \"origin\": \"cache\""), std::string::npos)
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
