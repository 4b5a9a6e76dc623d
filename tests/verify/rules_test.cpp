#include <gtest/gtest.h>

#include "messages/messages.h"
#include "store/store_fixture.h"
#include "support/certgen.h"
#include "verify/verify.h"

using namespace tessaro;
using testcert::Issuer;

namespace {

int64_t utc(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0) {
  struct tm tm {};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  tm.tm_hour = hh;
  tm.tm_min = mm;
  tm.tm_sec = ss;
  return (int64_t)timegm(&tm);
}

Store appleStore(const std::string& version) {
  Store s;
  s.Family = "apple";
  s.Version = version;
  return s;
}

struct LeafSpec {
  int64_t notBefore = 0, notAfter = 0;
  int scts = 2;
  std::vector<std::string> dns{"a.test"}, ips, ekus{"serverAuth"};
  std::string digest = "SHA256";
};

Cert leafUnder(const Issuer& ca, const LeafSpec& l) {
  testcert::CertSpec s;
  s.subject = {{"CN", "leaf"}};
  s.key = testcert::ecKey();
  s.notBefore = l.notBefore;
  s.notAfter = l.notAfter;
  s.scts = l.scts;
  s.dns = l.dns;
  s.ips = l.ips;
  s.ekus = l.ekus;
  s.digest = l.digest;
  return testcert::issue(s, &ca);
}

bool has(const std::vector<std::string>& problems, const std::string& text) {
  return std::find(problems.begin(), problems.end(), text) != problems.end();
}

const std::string& en(const std::string& key, std::vector<Arg> args = {}) {
  static std::string last;
  last = tr("en", key, args);
  return last;
}

}  // namespace

TEST(AppleVersion, Table) {
  struct Case {
    std::string version;
    std::optional<std::pair<int64_t, int64_t>> want;
  } cases[] = {
      {"osx-mavericks", {{7, 0}}},         {"macos-high-sierra", {{11, 0}}},   {"ios7", {{7, 0}}},
      {"ios12.1.3-macos10.14.3", {{12, 1}}}, {"ios13-macos10.15", {{13, 0}}}, {"ios26-macos26", {{26, 0}}},
      {"current", std::nullopt},
  };
  for (auto& c : cases) {
    auto v = appleVersion(c.version);
    ASSERT_EQ(v.has_value(), c.want.has_value()) << c.version;
    if (v) {
      EXPECT_EQ(v->major, c.want->first) << c.version;
      EXPECT_EQ(v->minor, c.want->second) << c.version;
    }
  }
  EXPECT_EQ(verdictRank("trusted"), 0);
  EXPECT_EQ(verdictRank("ask"), 1);
  EXPECT_EQ(verdictRank("not-trusted"), 2);
}

TEST(SCTCount, EmbeddedList) {
  Issuer ca = testcert::makeCA("CA");
  for (int n : {-1, 0, 1, 3}) {
    LeafSpec l;
    l.scts = n;
    EXPECT_EQ(sctCount(*leafUnder(ca, l)), n < 0 ? 0 : n) << n;
  }
}

TEST(AppleRules, DateBoundariesAndVersionGroups) {
  Issuer ca = testcert::makeCA("CA");
  struct Case {
    const char* what;
    LeafSpec leaf;
    std::string store;
    std::string problem;  // English text
    bool expected;
  };
  auto span = [](int64_t nb, int days) {
    LeafSpec l;
    l.notBefore = nb;
    l.notAfter = nb + testcert::days(days);
    return l;
  };
  LeafSpec noSCT = span(utc(2018, 10, 16), 90);
  noSCT.scts = -1;
  LeafSpec noEKU = span(utc(2021, 1, 1), 90);
  noEKU.ekus = {"clientAuth"};
  LeafSpec anyEKU = noEKU;
  anyEKU.ekus = {"anyExtendedKeyUsage"};
  LeafSpec ipOnly = span(utc(2021, 1, 1), 90);
  ipOnly.dns = {};
  ipOnly.ips = {"192.0.2.1"};
  Case cases[] = {
      {"825 exactly at the date", span(utc(2019, 7, 1), 900), "ios13-macos10.15", en("p_825", {int64_t(900)}), false},
      {"825 a second later", [&] { auto l = span(utc(2019, 7, 1, 0, 0, 1), 900); return l; }(), "ios13-macos10.15",
       en("p_825", {int64_t(900)}), true},
      {"825 not before iOS 13", span(utc(2019, 8, 1), 900), "ios12.1.3-macos10.14.3", en("p_825", {int64_t(900)}),
       false},
      {"398 at the date, 399 days", span(utc(2020, 9, 1), 399), "ios14.0-macos11.0", en("p_398", {int64_t(399)}), true},
      {"398 at the date, 398 days", span(utc(2020, 9, 1), 398), "ios14.0-macos11.0", en("p_398", {int64_t(398)}),
       false},
      {"398 not on iOS 13", span(utc(2020, 9, 1), 399), "ios13.4-macos10.15.4", en("p_398", {int64_t(399)}), false},
      {"398 a second earlier", span(utc(2020, 8, 31, 23, 59, 59), 399), "ios26-macos26",
       en("p_398", {int64_t(399)}), false},
      {"no SCT on iOS 12.1.3", noSCT, "ios12.1.3-macos10.14.3", en("p_no_sct"), true},
      {"no SCT fine on iOS 12", noSCT, "ios12-macos10.14", en("p_no_sct"), false},
      {"no SCT before the date", [&] { auto l = noSCT; l.notBefore = utc(2018, 10, 15); return l; }(),
       "ios26-macos26", en("p_no_sct"), false},
      {"no server EKU", noEKU, "ios13-macos10.15", en("p_eku"), true},
      {"any EKU counts", anyEKU, "ios13-macos10.15", en("p_eku"), false},
      {"IP-only SAN", ipOnly, "ios13-macos10.15", en("p_no_san"), true},
      {"IP-only SAN before iOS 13", ipOnly, "ios12.1.3-macos10.14.3", en("p_no_san"), false},
      {"no rules on OS X 10.9", ipOnly, "osx-mavericks", en("p_no_san"), false},
  };
  for (auto& c : cases) {
    Cert leaf = leafUnder(ca, c.leaf);
    auto problems = appleRules(*leaf, {leaf, ca.cert}, appleStore(c.store), "en");
    EXPECT_EQ(has(problems, c.problem), c.expected) << c.what;
  }
}

TEST(AppleRules, SHA1AndSmallRSAInThePath) {
  testcert::CertSpec r;
  r.subject = {{"CN", "Old Root"}};
  r.key = testcert::rsaKey(1024);
  r.digest = "SHA1";
  r.ca = true;
  Issuer root{testcert::issue(r), r.key};
  testcert::CertSpec m;
  m.subject = {{"CN", "SHA1 Mid"}};
  m.key = testcert::ecKey();
  m.digest = "SHA1";
  m.ca = true;
  Issuer mid{testcert::issue(m, &root), m.key};
  Cert leaf = testcert::makeLeaf("a.test", mid);
  auto problems = appleRules(*leaf, {leaf, mid.cert, root.cert}, appleStore("ios13-macos10.15"), "en");
  EXPECT_TRUE(has(problems, en("p_sha1", {std::string("SHA1 Mid")})));
  EXPECT_FALSE(has(problems, en("p_sha1", {std::string("Old Root")}))) << "the root's own signature does not count";
  EXPECT_TRUE(has(problems, en("p_rsa_small", {std::string("Old Root"), int64_t(1024)})));
  EXPECT_TRUE(appleRules(*leaf, {leaf, mid.cert, root.cert}, appleStore("ios12.1.3-macos10.14.3"), "en").empty());
}

class VerifyOn : public ::testing::Test {
 protected:
  Issuer root = testcert::makeCA("Root");
  Issuer other = testcert::makeCA("Other Root");

  StoreVerdict judge(const std::string& family, fixture::Entry entry, const Cert& leaf,
                     std::vector<Cert> pool = {}, const std::string& lang = "en") {
    entry.cert = entry.cert ? entry.cert : root.cert;
    std::string path = family == "apple" ? "stores/apple/ios26-macos26.json" : "stores/" + family + "/current.json";
    RootData data = fixture::rootData({{path, family, {entry}}}, {root.cert, other.cert});
    if (pool.empty()) pool = {root.cert};
    return verifyOn(leaf, pool, data.stores().at(0), testcert::now(), lang);
  }
};

TEST_F(VerifyOn, StatusesAndWindowsUses) {
  Cert leaf = testcert::makeLeaf("a.test", root);
  struct Case {
    std::string family, status, eku, verdict, problem;
  } cases[] = {
      {"linux", "trusted", "", "trusted", ""},
      {"windows", "blocked", "", "not-trusted", en("p_blocked", {std::string("Root")})},
      {"linux", "no-websites", "", "not-trusted", en("p_no_web", {std::string("Root")})},
      {"apple", "always-ask", "", "ask", ""},
      {"linux", "something-new", "", "trusted", ""},
      {"windows", "trusted", "Client Authentication;Secure Email", "not-trusted",
       en("p_win_eku", {std::string("Client Authentication;Secure Email")})},
      {"windows", "trusted", "Server Authentication;1.3.6.1.4.1.311.10.3.12", "trusted", ""},
      {"windows", "trusted", "", "trusted", ""},
      {"linux", "trusted", "Client Authentication", "trusted", ""},  // only Windows reads the uses
  };
  for (auto& c : cases) {
    fixture::Entry e;
    e.status = c.status;
    e.eku = c.eku;
    auto v = judge(c.family, e, leaf);
    EXPECT_EQ(v.Verdict, c.verdict) << c.family << " " << c.status << " " << c.eku;
    ASSERT_TRUE(v.best.has_value());
    auto& problems = v.Paths[*v.best].Problems;
    if (c.problem.empty())
      EXPECT_TRUE(problems.empty()) << c.status << ": " << (problems.empty() ? "" : problems[0]);
    else
      EXPECT_EQ(problems, std::vector<std::string>{c.problem}) << c.status;
    EXPECT_EQ(v.Paths[*v.best].Path, (std::vector<std::string>{"a.test", "Root"}));
  }
}

TEST_F(VerifyOn, AlwaysAskWithExpiredLeafStillAsks) {
  LeafSpec l;
  l.notBefore = testcert::now() - testcert::days(100);
  l.notAfter = testcert::now() - testcert::days(10);
  Cert leaf = leafUnder(root, l);
  fixture::Entry e;
  e.status = "always-ask";
  auto v = judge("linux", e, leaf);
  EXPECT_EQ(v.Verdict, "ask");
  ASSERT_EQ(v.Paths.at(0).Problems.size(), 1u);
  EXPECT_EQ(v.Paths[0].Problems[0],
            en("p_expired", {std::string("leaf"), dateUTC(leaf->notBefore()), dateUTC(leaf->notAfter())}));
}

TEST_F(VerifyOn, DistrustAfterEndOfDay) {
  struct Case {
    int64_t notBefore;
    std::string date;
    bool distrusted;
  } cases[] = {
      {utc(2020, 2, 2, 23, 0, 0), "2020-02-02", false},
      {utc(2020, 2, 3, 0, 0, 0), "2020-02-02", false},
      {utc(2020, 2, 3, 0, 0, 1), "2020-02-02", true},
      {utc(2020, 2, 3, 0, 0, 1), "2020 Feb 02", false},  // not a date we read: ignored
      {utc(2020, 2, 3, 0, 0, 1), "2020-02-30", false},
  };
  for (auto& c : cases) {
    LeafSpec l;
    l.notBefore = c.notBefore;
    l.notAfter = testcert::now() + testcert::days(30);
    Cert leaf = leafUnder(root, l);
    fixture::Entry e;
    e.distrustAfter = c.date;
    auto v = judge("linux", e, leaf);
    EXPECT_EQ(v.Verdict, c.distrusted ? "not-trusted" : "trusted") << c.date << " " << c.notBefore;
    if (c.distrusted) {
      EXPECT_EQ(v.Paths[0].Problems, std::vector<std::string>{en("p_distrust", {std::string("Root"), c.date})});
    }
  }
}

TEST_F(VerifyOn, BestPathIsTheFirstOfTheBestRank) {
  // Two copies of the root's identity: the first blocked, the second trusted.
  testcert::CertSpec copy;
  copy.subject = {{"CN", "Root"}, {"O", "Tessaro Test"}};
  copy.key = root.key;
  copy.ca = true;
  Cert second = testcert::issue(copy);
  Cert leaf = testcert::makeLeaf("a.test", root);
  RootData data = fixture::rootData({{"stores/linux/current.json",
                                      "linux",
                                      {fixture::Entry{root.cert, "blocked"}, fixture::Entry{second, "trusted"}}}},
                                    {});
  auto v = verifyOn(leaf, {root.cert, second}, data.stores().at(0), testcert::now(), "en");
  ASSERT_EQ(v.Paths.size(), 2u);
  EXPECT_EQ(v.Verdict, "trusted");
  EXPECT_EQ(v.best, 1u);
  // Two trusted paths: the first one found is best.
  data = fixture::rootData(
      {{"stores/linux/current.json", "linux", {fixture::Entry{root.cert}, fixture::Entry{second}}}}, {});
  v = verifyOn(leaf, {root.cert, second}, data.stores().at(0), testcert::now(), "en");
  EXPECT_EQ(v.best, 0u);
  // No path: not trusted, no best.
  v = verifyOn(testcert::makeLeaf("b.test", other), {root.cert}, data.stores().at(0), testcert::now(), "en");
  EXPECT_EQ(v.Verdict, "not-trusted");
  EXPECT_FALSE(v.best.has_value());
  EXPECT_TRUE(v.Paths.empty());
}

TEST_F(VerifyOn, ProblemsInTheRunsLanguage) {
  Cert leaf = testcert::makeLeaf("a.test", root);
  fixture::Entry e;
  e.status = "blocked";
  auto v = judge("windows", e, leaf, {}, "it");
  EXPECT_EQ(v.Paths.at(0).Problems, std::vector<std::string>{tr("it", "p_blocked", {std::string("Root")})});
  EXPECT_NE(tr("it", "p_blocked", {std::string("Root")}), en("p_blocked", {std::string("Root")}));
}

TEST_F(VerifyOn, LeafListedItselfStillNeedsToBeValid) {
  LeafSpec l;
  l.notBefore = testcert::now() - testcert::days(100);
  l.notAfter = testcert::now() - testcert::days(1);
  Cert leaf = leafUnder(root, l);
  fixture::Entry e;
  e.cert = leaf;
  auto v = judge("linux", e, leaf);
  ASSERT_EQ(v.Paths.size(), 1u);
  EXPECT_EQ(v.Paths[0].Path, std::vector<std::string>{"leaf"});
  EXPECT_EQ(v.Verdict, "not-trusted");
}

TEST_F(VerifyOn, ForgedRootWithCopiedSerialAndSubjectEndsNoPath) {
  testcert::CertSpec f;
  f.subjectDER.assign(root.cert->subject().begin(), root.cert->subject().end());
  f.serialHex = root.cert->serialHex();
  f.key = testcert::ecKey();
  f.ca = true;
  Issuer forged{testcert::issue(f), f.key};
  Cert leaf = testcert::makeLeaf("a.test", forged);
  for (bool withFingerprint : {true, false}) {
    fixture::Entry e;
    e.withSHA256 = withFingerprint;
    auto v = judge("linux", e, leaf, {forged.cert, root.cert});
    EXPECT_EQ(v.Verdict, "not-trusted") << withFingerprint;
    EXPECT_TRUE(v.Paths.empty()) << withFingerprint;
  }
}

TEST_F(VerifyOn, RootAsTheTargetSkipsTheServerCertificateRules) {
  // A root has no SAN, no EKU, no SCT and a long life: none of that counts.
  auto v = judge("apple", fixture::Entry{}, root.cert);
  EXPECT_EQ(v.Verdict, "trusted");
  ASSERT_TRUE(v.best.has_value());
  EXPECT_EQ(v.Paths[*v.best].Path, std::vector<std::string>{"Root"});
  EXPECT_TRUE(isCATarget(root.cert));
  // An intermediate as the target: trusted through the root above it.
  Issuer mid = testcert::makeCA("Mid", &root);
  EXPECT_TRUE(isCATarget(mid.cert));
  EXPECT_EQ(judge("apple", fixture::Entry{}, mid.cert).Verdict, "trusted");
  // A server certificate still gets them.
  LeafSpec l;
  l.dns = {};
  EXPECT_FALSE(isCATarget(leafUnder(root, l)));
  EXPECT_EQ(judge("apple", fixture::Entry{}, leafUnder(root, l)).Verdict, "not-trusted");
}
