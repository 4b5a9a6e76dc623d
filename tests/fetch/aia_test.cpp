#include "fetch/aia.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <random>

#include "analysis/analyse.h"
#include "store/rootdata.h"
#include "support/certgen.h"
#include "support/http_server.h"

using namespace std::chrono_literals;
using tessaro::AIAStep;
using tessaro::Cert;
using tessaro::complete;

namespace {

std::string str(const tessaro::Bytes& b) { return std::string(b.begin(), b.end()); }

Cert leafUnder(const testcert::Issuer& issuer, std::vector<std::string> aia, const std::string& cn = "aia.shop.test") {
  testcert::CertSpec s;
  s.subject = {{"CN", cn}};
  s.key = testcert::ecKey();
  s.dns = {cn};
  s.ekus = {"serverAuth"};
  s.scts = 2;
  s.aia = std::move(aia);
  return testcert::issue(s, &issuer);
}

testcert::Issuer caUnder(const std::string& cn, const testcert::Issuer* parent, std::vector<std::string> aia = {}) {
  testcert::CertSpec s;
  s.subject = {{"CN", cn}, {"O", "Tessaro Test"}};
  s.key = testcert::ecKey();
  s.ca = true;
  s.notBefore = testcert::now() - testcert::days(30);
  s.notAfter = testcert::now() + testcert::days(3650);
  s.aia = std::move(aia);
  return {testcert::issue(s, parent), s.key};
}

// Root data of only the given pool certificates, no store files.
tessaro::RootData poolOf(const std::vector<Cert>& pool) {
  return tessaro::RootData::fromFiles({{"os-roots.pem", testcert::pemAll(pool)}, {"VERSION", "test\n"}});
}

// A root, an intermediate served at /inter.der, and a leaf pointing there.
struct World {
  testhttp::Server http;
  testcert::Issuer root = testcert::makeCA("AIA Root");
  testcert::Issuer inter = caUnder("AIA Intermediate", &root, {http.url("/root.der")});
  Cert leaf = leafUnder(inter, {http.url("/inter.der")});
  tessaro::RootData roots = poolOf({root.cert});
  World() {
    http.serve("/inter.der", {200, str(inter.cert->der()), {}});
    http.serve("/root.der", {200, str(root.cert->der()), {}});
  }
};

std::string describe(const std::vector<AIAStep>& steps) {
  std::string s;
  for (const auto& st : steps) s += "[" + st.For + " | " + st.URL + " | " + st.Got + " | " + st.Err + "]";
  return s;
}

}  // namespace

TEST(AIAComplete, NothingToDownload) {
  World w;
  EXPECT_TRUE(complete({w.leaf, w.inter.cert, w.root.cert}, w.roots, 1s).empty()) << "whole chain served";
  EXPECT_TRUE(complete({w.leaf, w.inter.cert}, w.roots, 1s).empty()) << "root from the pool";
  EXPECT_TRUE(complete({w.root.cert}, w.roots, 1s).empty()) << "a self-issued certificate alone";
  EXPECT_TRUE(complete({}, w.roots, 1s).empty());
  EXPECT_TRUE(w.http.log().empty());
}

TEST(AIAComplete, LeafAloneGetsItsIssuerInEveryForm) {
  World w;
  struct Case {
    const char* form;
    std::string body;
  } cases[] = {
      {"DER", str(w.inter.cert->der())},
      {"PEM", "issuer of the test leaf\n" + testcert::pem(w.inter.cert)},
      {"PKCS#7 DER", str(testcert::pkcs7({w.inter.cert}))},
  };
  for (const auto& c : cases) {
    w.http.serve("/inter.der", {200, c.body, {}});
    auto steps = complete({w.leaf}, w.roots, 1s);
    ASSERT_EQ(steps.size(), 1u) << c.form << ": " << describe(steps);
    EXPECT_EQ(steps[0].For, "aia.shop.test");
    EXPECT_EQ(steps[0].URL, w.http.url("/inter.der"));
    EXPECT_EQ(steps[0].Got, "AIA Intermediate");
    EXPECT_TRUE(steps[0].Err.empty());
    ASSERT_TRUE(steps[0].cert);
    EXPECT_EQ(steps[0].cert->der(), w.inter.cert->der()) << c.form;
  }
  for (const auto& r : w.http.log()) EXPECT_EQ(r.headers.count("user-agent"), 0u) << "no header of our own";
}

TEST(AIAComplete, ClimbsThroughSeveralDownloads) {
  World w;
  w.roots = poolOf({});
  auto steps = complete({w.leaf}, w.roots, 1s);
  ASSERT_EQ(steps.size(), 2u) << describe(steps);
  EXPECT_EQ(steps[0].Got, "AIA Intermediate");
  EXPECT_EQ(steps[1].For, "AIA Intermediate");
  EXPECT_EQ(steps[1].URL, w.http.url("/root.der"));
  EXPECT_EQ(steps[1].Got, "AIA Root");
}

TEST(AIAComplete, EveryCertificateOfAnAnswerJoinsTheWorkingPool) {
  World w;
  testcert::Issuer stranger = testcert::makeCA("Stranger CA");
  w.http.serve("/inter.der", {200, str(testcert::pkcs7({stranger.cert, w.inter.cert})), {}});
  auto steps = complete({w.leaf}, w.roots, 1s);
  ASSERT_EQ(steps.size(), 1u) << describe(steps);
  EXPECT_EQ(steps[0].Got, "Stranger CA") << "the first certificate names the step";
  EXPECT_EQ(steps[0].cert->der(), stranger.cert->der());
}

TEST(AIAComplete, SameSubjectWithoutAValidSignatureIsNoIssuer) {
  World w;
  testcert::Issuer impostor = caUnder("AIA Intermediate", &w.root);  // same name, other key
  auto steps = complete({w.leaf, impostor.cert}, w.roots, 1s);
  ASSERT_EQ(steps.size(), 1u) << describe(steps);
  EXPECT_EQ(steps[0].cert->der(), w.inter.cert->der());
}

TEST(AIAComplete, FailuresEndTheCompletion) {
  World w;
  std::mt19937 rng(7);
  std::string noise(3000, '\0');
  for (auto& c : noise) c = (char)rng();
  std::string overCap((1 << 20) + 1, '\0');
  for (auto& c : overCap) c = (char)rng();
  w.http.serve("/404", {404, "not here", {}});
  w.http.serve("/noise", {200, noise, {}});
  w.http.serve("/huge", {200, overCap, {}});
  w.http.serve("/empty", {200, "", {}});
  w.http.serve("/short", {200, str(w.inter.cert->der()).substr(0, 100), {}, 0, false, 5000});
  w.http.serve("/stall", {200, "", {}, 0, true});
  w.http.serve("/loop", {302, "", {{"Location", w.http.url("/loop")}}});
  w.http.serve("/ftp", {302, "", {{"Location", "ftp://127.0.0.1/inter.der"}}});

  struct Case {
    std::string path;  // empty: no AIA extension
    std::string error;  // exact, or a part of the client's text when `part`
    bool part = false;
  } cases[] = {
      {"", "no AIA link"},
      {"/404", "HTTP 404"},
      {"/noise", "no certificate in the answer"},
      {"/huge", "no certificate in the answer"},
      {"/empty", "no certificate in the answer"},
      {"/short", "Get \"" + w.http.url("/short") + "\": ", true},
      {"/stall", "Get \"" + w.http.url("/stall") + "\": ", true},
      {"/loop", "redirect", true},
      {"/ftp", "Get \"", true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> aia;
    if (!c.path.empty()) aia.push_back(w.http.url(c.path));
    Cert leaf = leafUnder(w.inter, aia);
    auto t0 = std::chrono::steady_clock::now();
    auto steps = complete({leaf}, w.roots, 300ms);
    ASSERT_EQ(steps.size(), 1u) << c.path << ": " << describe(steps);
    EXPECT_EQ(steps[0].For, "aia.shop.test");
    EXPECT_EQ(steps[0].URL, c.path.empty() ? "" : w.http.url(c.path));
    EXPECT_TRUE(steps[0].Got.empty());
    EXPECT_FALSE(steps[0].cert);
    if (c.part)
      EXPECT_NE(steps[0].Err.find(c.error), std::string::npos) << c.path << ": " << steps[0].Err;
    else
      EXPECT_EQ(steps[0].Err, c.error) << c.path;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s) << c.path << " is bounded by the doubled time limit";
  }
  EXPECT_LE(w.http.count("/loop"), 11u) << "at most 10 redirects followed";
}

TEST(AIAComplete, RedirectsAndAnOverlongPEMAnswer) {
  World w;
  w.http.serve("/r0", {301, "", {{"Location", w.http.url("/r1")}}});
  w.http.serve("/r1", {302, "", {{"Location", w.http.url("/r2")}}});
  w.http.serve("/r2", {307, "", {{"Location", w.http.url("/inter.der")}}});
  // The certificate first, then more than 1 MiB of text: the cut body still holds it.
  w.http.serve("/long.pem", {200, testcert::pem(w.inter.cert) + std::string(2 << 20, '#'), {}});
  for (std::string path : {"/r0", "/long.pem"}) {
    auto steps = complete({leafUnder(w.inter, {w.http.url(path)})}, w.roots, 1s);
    ASSERT_EQ(steps.size(), 1u) << path << ": " << describe(steps);
    EXPECT_EQ(steps[0].Got, "AIA Intermediate") << path;
    EXPECT_EQ(steps[0].URL, w.http.url(path)) << "the step keeps the address it was given";
  }
}

TEST(AIAComplete, AnUnrelatedAnswerRepeatsUntilSixSteps) {
  World w;
  testcert::Issuer stranger = testcert::makeCA("Stranger CA");
  w.http.serve("/inter.der", {200, str(stranger.cert->der()), {}});
  auto steps = complete({w.leaf}, w.roots, 1s);
  ASSERT_EQ(steps.size(), 6u) << describe(steps);
  for (const auto& s : steps) {
    EXPECT_EQ(s.For, "aia.shop.test");
    EXPECT_EQ(s.URL, w.http.url("/inter.der"));
    EXPECT_EQ(s.Got, "Stranger CA");
  }
  EXPECT_EQ(w.http.count("/inter.der"), 6u);
}

TEST(AIAComplete, SixClimbsAtMost) {
  World w;
  w.roots = poolOf({});
  // root <- i1 <- ... <- i6 <- leaf; i1 points at the root by AIA.
  std::vector<testcert::Issuer> cas;
  cas.push_back(caUnder("I1", &w.root, {w.http.url("/root.der")}));
  for (int i = 2; i <= 6; i++) cas.push_back(caUnder("I" + std::to_string(i), &cas.back()));
  Cert leaf = leafUnder(cas.back(), {});

  std::vector<Cert> seven = {leaf};
  for (auto it = cas.rbegin(); it != cas.rend(); ++it) seven.push_back(it->cert);
  EXPECT_TRUE(complete(seven, w.roots, 1s).empty()) << "six climbs use up the count";
  EXPECT_EQ(w.http.count("/root.der"), 0u);

  // One intermediate fewer: five climbs, then the download of the root.
  testcert::Issuer top = caUnder("I2", &w.root, {w.http.url("/root.der")});
  std::vector<testcert::Issuer> five = {top};
  for (int i = 3; i <= 6; i++) five.push_back(caUnder("I" + std::to_string(i), &five.back()));
  std::vector<Cert> six = {leafUnder(five.back(), {})};
  for (auto it = five.rbegin(); it != five.rend(); ++it) six.push_back(it->cert);
  auto steps = complete(six, w.roots, 1s);
  ASSERT_EQ(steps.size(), 1u) << describe(steps);
  EXPECT_EQ(steps[0].For, "I2");
  EXPECT_EQ(steps[0].Got, "AIA Root");
}

TEST(AIAFetch, FirstLinkOnlyAndDoubledTimeLimit) {
  World w;
  w.http.serve("/missing", {404, "", {}});
  auto r = tessaro::fetchAIA(*leafUnder(w.inter, {w.http.url("/missing"), w.http.url("/inter.der")}), 1s);
  EXPECT_EQ(r.error.value_or(""), "HTTP 404");
  EXPECT_EQ(r.url, w.http.url("/missing"));
  EXPECT_EQ(w.http.count("/inter.der"), 0u) << "further CA Issuers links are ignored";

  // Answering after 1.1 s is within twice a 1 s limit (and leaves room for a loaded machine).
  w.http.serve("/slow", {200, str(testcert::derAll({w.inter.cert, w.root.cert})), {}, 1100});
  auto slow = tessaro::fetchAIA(*leafUnder(w.inter, {w.http.url("/slow")}), 1s);
  EXPECT_FALSE(slow.error) << *slow.error;
  ASSERT_EQ(slow.certs.size(), 2u);
  EXPECT_EQ(slow.certs[0]->der(), w.inter.cert->der());
  EXPECT_EQ(slow.certs[1]->der(), w.root.cert->der());

  auto none = tessaro::fetchAIA(*leafUnder(w.inter, {}), 1s);
  EXPECT_EQ(none.error.value_or(""), "no AIA link");
  EXPECT_TRUE(none.url.empty());
}

// The served leaf alone, its issuer reachable by AIA, against a fixture store
// set: families that download (Apple, Windows) trust it online; Android,
// which does not, does not trust the served chain.
TEST(AIAAnalysis, LeafAloneCompletedOnlineButNotServed) {
  World w;
  std::string entry = R"({"name": "AIA Root", "sha256": ")" + w.root.cert->fingerprint() +
                      R"(", "status": "trusted", "eku": "Server Authentication"})";
  auto store = [&](const std::string& family) {
    return R"({"os": ")" + family + R"(", "roots": [)" + entry + "]}";
  };
  auto data = tessaro::RootData::fromFiles({{"VERSION", "test\n"},
                                            {"os-roots.pem", testcert::pem(w.root.cert)},
                                            {"stores/android/android-14.json", store("android")},
                                            {"stores/apple/ios17-macos14.json", store("apple")},
                                            {"stores/windows/current.json", store("windows")}});
  tessaro::Analysis a;
  a.Source = "file";
  a.sentChain = {w.leaf};
  a.ranAt = (int64_t)time(nullptr);
  a.AIA = tessaro::complete(a.sentChain, data, 1s);
  tessaro::analyse(a, data, "", "en");
  if (a.Coverage.empty()) GTEST_SKIP() << "the coverage analysis gives no store verdicts in this build";

  EXPECT_TRUE(a.Incomplete);
  ASSERT_EQ(a.AIA.size(), 1u);
  EXPECT_EQ(a.AIA[0].Got, "AIA Intermediate");
  ASSERT_EQ(a.Coverage.size(), 3u);
  for (const auto& c : a.Coverage) {
    EXPECT_EQ(c.OnlineVerdict, "trusted") << c.Family;
    if (c.Family == "android") {
      EXPECT_NE(c.ServedVerdict, "trusted");
    }
  }
  ASSERT_FALSE(a.Chains.empty());
  EXPECT_FALSE(a.Chains[0].AllSent);
  EXPECT_EQ(a.Chains[0].Path, (std::vector<std::string>{"aia.shop.test", "AIA Intermediate"}));
  bool incompleteLine = false;
  for (const auto& c : a.Checks) incompleteLine = incompleteLine || (c.key.key == "c_incomplete_file" && c.Level == "bad");  // a file target
  EXPECT_TRUE(incompleteLine);

  std::string json = tessaro::recordJSON(a);
  EXPECT_NE(json.find("\"chain_incomplete\": true"), std::string::npos);
  EXPECT_NE(json.find("\"got\": \"AIA Intermediate\""), std::string::npos) << json;
}
