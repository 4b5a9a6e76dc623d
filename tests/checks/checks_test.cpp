#include "checks/checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <optional>

#include "checks/caa.h"
#include "dns_support.h"
#include "store/store.h"
#include "support/certgen.h"

using namespace std::chrono_literals;
using tessaro::Analysis;
using tessaro::Cert;
using tessaro::Check;
using testcert::days;

namespace {

// Certificates shared by the tests: made once, they are the slow part.
struct Fixture {
  testcert::Issuer root = testcert::makeCA("Checks Root");
  testcert::Issuer inter = testcert::makeCA("Checks Intermediate", &root);
  Cert leaf = testcert::makeLeaf("www.shop.test", inter, {"www.shop.test", "shop.test"});
};
const Fixture& fx() {
  static Fixture f;
  return f;
}

Analysis record(std::vector<Cert> served, const std::string& source = "file") {
  Analysis a;
  a.Source = source;
  a.sentChain = served;
  a.leafCert = served.front();
  a.Leaf = tessaro::certInfo(*a.leafCert);
  a.completedChain = served;
  if (source == "server") {
    a.Server.emplace();
    a.Server->Versions = {"TLS 1.2", "TLS 1.3"};
    a.Server->PQ = true;
  }
  return a;
}

// "level key" per line, after checking each text is the English rendering of its key.
std::vector<std::string> lines(const std::vector<Check>& checks) {
  std::vector<std::string> out;
  for (const auto& c : checks) {
    EXPECT_EQ(c.Text, tessaro::tr("en", c.key)) << c.key.key;
    out.push_back(c.Level + " " + c.key.key);
  }
  return out;
}

std::vector<Check> withKey(const std::vector<Check>& checks, const std::string& key) {
  std::vector<Check> out;
  for (const auto& c : checks)
    if (c.key.key == key) out.push_back(c);
  return out;
}

// The checks as a run makes them: the input side looks CAA up for a
// server's name first, then the checks judge the record.
std::vector<Check> judge(Analysis& a, const std::string& host, int64_t at, tessaro::Duration timeout) {
  if (a.Source == "server" && tessaro::checkedByName(host)) tessaro::findCAA(a, host, timeout);
  return tessaro::checks(a, host, at);
}

bool hasPrefix(const std::vector<Check>& checks, const std::string& prefix) {
  for (const auto& c : checks)
    if (c.key.key.rfind(prefix, 0) == 0) return true;
  return false;
}

int64_t now() { return testcert::now(); }

}  // namespace

TEST(Checks, EveryLineInOrderForAServer) {
  const auto& f = fx();
  testdns::Responder zone(testdns::zone({{"shop.test", {testdns::caaData(0, "issue", "ca.example"),
                                                        testdns::caaData(0, "iodef", "mailto:x@shop.test")}}}));
  auto env = testdns::servers({zone.address()});
  Analysis a = record({f.leaf, f.inter.cert, f.root.cert}, "server");
  a.Server->Versions = {"TLS 1.0", "TLS 1.1", "TLS 1.2"};
  a.Server->PQ = false;

  auto got = judge(a, "www.shop.test", now(), 2s);
  EXPECT_EQ(lines(got), (std::vector<std::string>{"ok c_name_ok", "ok c_expires", "ok c_complete", "bad c_unknown_root",
                                                  "info c_root_sent", "info c_key", "ok c_sct", "warn c_tls_old",
                                                  "warn c_no_tls13", "info c_pq_no", "ok c_caa"}));
  EXPECT_EQ(got[0].Text, "the certificate covers www.shop.test");
  EXPECT_EQ(got[3].Text,
            "the chain ends at Checks Root, a root that no system knows: only devices where it was installed by hand "
            "trust it");
  EXPECT_EQ(got[4].Text, "the server also sends the root (Checks Root): harmless but useless, clients use their own");
  EXPECT_EQ(got[5].Text, "key ECDSA P-256, signature ECDSA-SHA256");
  EXPECT_EQ(got[6].Text, "2 Certificate Transparency receipts (SCT): the certificate is in the public logs");
  EXPECT_EQ(got[7].Text, "the server still accepts TLS 1.0, TLS 1.1: old and deprecated");
  EXPECT_EQ(got[10].Text,
            "CAA on shop.test: issue ca.example; iodef mailto:x@shop.test (only these authorities may issue "
            "certificates)");
  EXPECT_EQ(a.CAA, (std::vector<std::string>{"issue ca.example", "iodef mailto:x@shop.test"}));
  EXPECT_TRUE(a.CAAErr.empty());
}

TEST(Checks, FileAndAddressTargetsSkipNameTlsAndCAA) {
  const auto& f = fx();
  testdns::Responder zone(testdns::zone({{"shop.test", {testdns::caaData(0, "issue", "ca.example")}}}));
  auto env = testdns::servers({zone.address()});

  // A file is not a server: the chain line says what the file holds.
  Analysis file = record({f.leaf, f.inter.cert});
  file.Incomplete = true;
  auto got = judge(file, "", now(), 1s);
  EXPECT_EQ(lines(got), (std::vector<std::string>{"ok c_expires", "bad c_incomplete_file", "bad c_no_root",
                                                  "info c_key", "ok c_sct"}));
  EXPECT_EQ(got[1].Text,
            "the file does not hold the whole chain: an intermediate is missing, and only clients that download it "
            "themselves (AIA) can complete it");

  for (std::string host : {"127.0.0.1", "::1"}) {
    Analysis a = record({f.leaf, f.inter.cert}, "server");
    auto l = lines(judge(a, host, now(), 1s));
    // The address is checked against the iPAddress names, which this leaf lacks.
    EXPECT_EQ(l, (std::vector<std::string>{"bad c_name_bad", "ok c_expires", "ok c_complete", "bad c_no_root",
                                           "info c_key", "ok c_sct", "ok c_pq_yes"}))
        << host;
  }
  EXPECT_TRUE(zone.asked().empty());
}

// RFC 6125 section 1.7.2 / RFC 9525 section 6.4.4: an address matches an
// iPAddress name of the same bytes, never a DNS name or the CN.
TEST(Checks, AddressRule) {
  const auto& f = fx();
  struct Case {
    std::vector<std::string> ips, dns;
    std::string cn, host;
    bool covered;
  } cases[] = {
      {{"192.0.2.1"}, {}, "x", "192.0.2.1", true},
      {{"192.0.2.1"}, {}, "x", "192.0.2.2", false},
      {{"2001:db8::1"}, {}, "x", "2001:db8:0:0:0:0:0:1", true},
      {{"2001:db8::1"}, {}, "x", "192.0.2.1", false},
      {{"::ffff:192.0.2.1"}, {}, "x", "192.0.2.1", false},
      {{}, {"192.0.2.1"}, "192.0.2.1", "192.0.2.1", false},
      {{}, {}, "192.0.2.1", "192.0.2.1", false},
      {{"198.51.100.7", "192.0.2.1"}, {"www.shop.test"}, "x", "192.0.2.1", true},
  };
  for (const auto& c : cases) {
    testcert::CertSpec s;
    s.subject = {{"CN", c.cn}};
    s.ips = c.ips;
    s.dns = c.dns;
    s.key = testcert::ecKey();
    Analysis a = record({testcert::issue(s, &f.inter)}, "server");
    auto got = judge(a, c.host, now(), 1s);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].key.key, c.covered ? "c_name_ok" : "c_name_bad") << c.host;
  }
}

TEST(Checks, HostNameRule) {
  const auto& f = fx();
  struct Case {
    std::vector<std::string> sans;
    std::string host;
    bool covered;
  } cases[] = {
      {{"www.shop.test"}, "www.shop.test", true},
      {{"WWW.Shop.TEST"}, "www.shop.test", true},
      {{"www.shop.test"}, "WWW.SHOP.TEST.", true},
      {{"www.shop.test."}, "www.shop.test", true},
      {{"*.shop.test"}, "api.shop.test", true},
      {{"*.shop.test"}, "a.b.shop.test", false},
      {{"*.shop.test"}, "shop.test", false},
      {{"w*.shop.test"}, "www.shop.test", false},
      {{"www.*.test"}, "www.shop.test", false},
      {{"other.test", "*.Shop.test"}, "Mail.shop.test", true},
      {{"shop.test"}, "www.shop.test", false},
      // Wildcards over a public suffix of the list's ICANN section match
      // nothing (RFC 6125 section 7.2; Chromium's VerifyHostname).
      {{"*.com"}, "shop.com", false},
      {{"*.co.uk"}, "shop.co.uk", false},
      {{"*.example.co.uk"}, "api.example.co.uk", true},
      {{"*.test"}, "shop.test", false},         // no rule: the implicit "*"
      {{"*.nic.ck"}, "www.nic.ck", false},      // rule *.ck
      {{"*.www.ck"}, "a.www.ck", true},         // exception !www.ck
      {{"*.appspot.com"}, "app.appspot.com", true},  // private section
  };
  for (const auto& c : cases) {
    testcert::CertSpec s;
    s.subject = {{"CN", c.host}};
    s.dns = c.sans;
    s.key = testcert::ecKey();
    Cert leaf = testcert::issue(s, &f.inter);
    Analysis a = record({leaf}, "server");
    auto got = judge(a, c.host, now(), 1s);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].key.key, c.covered ? "c_name_ok" : "c_name_bad") << c.host;
    EXPECT_EQ(got[0].Level, c.covered ? "ok" : "bad") << c.host;
  }

  // Only SAN DNS names count: a common name alone covers nothing.
  testcert::CertSpec cnOnly;
  cnOnly.subject = {{"CN", "www.shop.test"}};
  cnOnly.key = testcert::ecKey();
  Analysis a = record({testcert::issue(cnOnly, &f.inter)}, "server");
  auto got = judge(a, "www.shop.test", now(), 1s);
  EXPECT_EQ(got[0].Text, "the certificate does NOT cover www.shop.test (it covers: )");
  Analysis two = record({f.leaf}, "server");
  EXPECT_EQ(judge(two, "mail.shop.test", now(), 1s)[0].Text,
            "the certificate does NOT cover mail.shop.test (it covers: www.shop.test, shop.test)");
}

TEST(Checks, ValidityByDaysLeft) {
  const auto& f = fx();
  const int64_t end = f.leaf->notAfter();
  std::string endDate = tessaro::dateUTC(end);
  struct Case {
    int64_t now;
    std::string line, text;
  } cases[] = {
      {end - days(13) - 60, "bad c_expires_soon", "the certificate expires in 13 days (" + endDate + ")"},
      {end - days(14), "warn c_expires_soon", "the certificate expires in 14 days (" + endDate + ")"},
      {end - days(29) - 3600, "warn c_expires_soon", "the certificate expires in 29 days (" + endDate + ")"},
      {end - days(30), "ok c_expires", "the certificate expires in 30 days (" + endDate + ")"},
      {end - days(30) + 1, "warn c_expires_soon", "the certificate expires in 29 days (" + endDate + ")"},
      {end - 3600, "bad c_expires_soon", "the certificate expires in 0 days (" + endDate + ")"},
      {end, "bad c_expires_soon", "the certificate expires in 0 days (" + endDate + ")"},
      {end + 1, "bad c_expired", "the certificate expired on " + endDate},
      {f.leaf->notBefore() - 1, "bad c_not_yet", "the certificate is valid only from " + tessaro::dateUTC(f.leaf->notBefore())},
  };
  for (const auto& c : cases) {
    Analysis a = record({f.leaf});
    auto got = judge(a, "", c.now, 1s);
    EXPECT_EQ(lines(got)[0], c.line) << c.text;
    EXPECT_EQ(got[0].Text, c.text);
    EXPECT_EQ(withKey(got, "c_expired").size() + withKey(got, "c_expires").size() +
                  withKey(got, "c_expires_soon").size() + withKey(got, "c_not_yet").size(),
              1u)
        << "exactly one validity line";
  }
}

TEST(Checks, ChainShapeLines) {
  const auto& f = fx();
  testcert::Issuer other = testcert::makeCA("Unrelated CA");
  testcert::Issuer selfLeafCA = testcert::makeCA("Self Signed Leaf");
  tessaro::AIAStep downloaded{"Checks Intermediate", "http://127.0.0.1/x", "Unrelated CA", "", other.cert};
  testcert::Issuer sub = testcert::makeCA("Sub CA", &other);
  tessaro::AIAStep downloadedSub{"x", "http://127.0.0.1/y", "Sub CA", "", sub.cert};
  tessaro::AIAStep failed{"Sub CA", "http://127.0.0.1/z", "", "HTTP 404", nullptr};

  struct Case {
    const char* what;
    std::vector<Cert> served;
    std::vector<tessaro::AIAStep> aia;
    bool options;
    std::vector<std::string> want;  // c_order, c_no_root, c_unknown_root and c_root_sent lines, as texts
  } cases[] = {
      {"leaf alone, signed by an unknown CA", {f.leaf}, {}, false,
       {"no chain reaches a root known to any system (it stops at www.shop.test)"}},
      {"leaf alone, trusted", {f.leaf}, {}, true, {}},
      {"self-signed leaf", {selfLeafCA.cert}, {}, false,
       {"the chain ends at Self Signed Leaf, a root that no system knows: only devices where it was installed by hand "
        "trust it"}},
      {"in order up to the root, trusted", {f.leaf, f.inter.cert, f.root.cert}, {}, true,
       {"the server also sends the root (Checks Root): harmless but useless, clients use their own"}},
      {"second certificate does not sign the first", {f.leaf, other.cert, f.root.cert}, {}, true,
       {"the chain is not in order: certificate 1 (Unrelated CA) does not sign the one before it",
        "the server also sends the root (Checks Root): harmless but useless, clients use their own"}},
      {"third out of order", {f.leaf, f.inter.cert, other.cert}, {}, true,
       {"the chain is not in order: certificate 2 (Unrelated CA) does not sign the one before it",
        "the server also sends the root (Unrelated CA): harmless but useless, clients use their own"}},
      {"the top is the last download, self-issued", {f.leaf, f.inter.cert}, {downloaded}, false,
       {"the chain ends at Unrelated CA, a root that no system knows: only devices where it was installed by hand "
        "trust it"}},
      {"the top is the last download that got one", {f.leaf}, {downloadedSub, failed}, false,
       {"no chain reaches a root known to any system (it stops at Sub CA)"}},
  };
  for (const auto& c : cases) {
    Analysis a = record(c.served);
    a.AIA = c.aia;
    if (c.options) a.Chains.push_back({{"www.shop.test"}, 1, true, {f.leaf}, {"Nowhere Root"}});
    std::vector<std::string> texts;
    for (const auto& ch : judge(a, "", now(), 1s))
      if (ch.key.key == "c_order" || ch.key.key == "c_no_root" || ch.key.key == "c_unknown_root" ||
          ch.key.key == "c_root_sent")
        texts.push_back(ch.Level + ": " + ch.Text);
    std::vector<std::string> want;
    for (const auto& w : c.want)
      want.push_back(std::string(w.rfind("the chain is not", 0) == 0 ? "warn"
                                 : w.rfind("the server also", 0) == 0 ? "info"
                                                                      : "bad") +
                     ": " + w);
    EXPECT_EQ(texts, want) << c.what;
  }
}

TEST(Checks, ChainsThatReachARootButFailSayWhy) {
  const auto& f = fx();
  auto row = [](const std::string& family, const std::string& root, std::vector<tessaro::NoteKey> why) {
    tessaro::Coverage c;
    c.Family = family;
    c.OnlineVerdict = c.ServedVerdict = "not-trusted";
    c.Root = root;
    c.whyKeys = std::move(why);
    for (auto& k : c.whyKeys) c.Why.push_back(tessaro::tr("en", k));
    return c;
  };
  using tessaro::NoteKey;
  const tessaro::Certificate& leaf = *f.leaf;
  NoteKey leafExpired{"p_expired", {leaf.displayName(), tessaro::dateUTC(leaf.notBefore()),
                                    tessaro::dateUTC(leaf.notAfter())}};
  NoteKey notCA{"p_not_ca", {std::string("Checks Intermediate")}};
  NoteKey blocked{"p_blocked", {std::string("Checks Root")}};
  struct Case {
    const char* what;
    std::vector<tessaro::Coverage> coverage;
    std::vector<std::string> want;  // "level key"
  } cases[] = {
      {"no store reaches a root", {row("linux", "", {{"p_no_path", {}}})}, {"bad c_no_root"}},
      {"constraint failure, the first reason of each store once",
       {row("linux", "Checks Root", {notCA, blocked}), row("windows", "Checks Root", {notCA}),
        row("apple", "Checks Root", {blocked})},
       {"bad p_not_ca", "bad p_blocked"}},
      {"the leaf's own dates have their line", {row("linux", "Checks Root", {leafExpired, notCA})}, {"bad p_not_ca"}},
      {"only the leaf's dates", {row("linux", "Checks Root", {leafExpired})}, {}},
  };
  for (auto& c : cases) {
    Analysis a = record({f.leaf, f.inter.cert});
    a.Coverage = c.coverage;
    std::vector<std::string> got;
    for (const auto& l : lines(judge(a, "", now(), 1s)))
      if (l.find(" p_") != std::string::npos || l.find("_root") != std::string::npos) got.push_back(l);
    EXPECT_EQ(got, c.want) << c.what;
  }
}

TEST(Checks, RootOrCATargetHasNoServerCertificateLines) {
  const auto& f = fx();
  for (std::string kind : {"root", "ca", ""}) {
    Analysis a = record({f.root.cert});
    a.targetKind = kind;
    auto checks = judge(a, "", now(), 1s);
    bool server = kind.empty();
    EXPECT_EQ(hasPrefix(checks, "c_sct"), server) << kind;
    EXPECT_EQ(!withKey(checks, "c_complete_file").empty(), server) << kind;
    EXPECT_FALSE(withKey(checks, "c_expires").empty()) << kind;
  }
}

TEST(Checks, WeakKeysAndSHA1) {
  const auto& f = fx();
  testcert::CertSpec rootSpec;
  rootSpec.subject = {{"CN", "Old SHA1 Root"}};
  rootSpec.key = testcert::rsaKey(2048);
  rootSpec.ca = true;
  rootSpec.digest = "SHA1";
  testcert::Issuer oldRoot{testcert::issue(rootSpec), rootSpec.key};

  testcert::CertSpec interSpec = rootSpec;
  interSpec.subject = {{"CN", "SHA1 Intermediate"}};
  interSpec.key = testcert::freshRSAKey(2047);
  testcert::Issuer weakInter{testcert::issue(interSpec, &oldRoot), interSpec.key};

  testcert::CertSpec leafSpec;
  leafSpec.subject = {{"CN", "weak.shop.test"}};
  leafSpec.dns = {"weak.shop.test"};
  leafSpec.key = testcert::freshRSAKey(2047);
  leafSpec.digest = "SHA1";
  Cert weakLeaf = testcert::issue(leafSpec, &weakInter);  // RSA-SHA1 by a 2047-bit key

  testcert::CertSpec ecSHA1;
  ecSHA1.subject = {{"CN", "ec-sha1.shop.test"}};
  ecSHA1.key = testcert::ecKey();
  ecSHA1.digest = "SHA1";
  Cert ecLeaf = testcert::issue(ecSHA1, &f.inter);  // ECDSA-SHA1

  Analysis a = record({weakLeaf, weakInter.cert, oldRoot.cert});
  std::vector<std::string> texts;
  for (const auto& c : judge(a, "", now(), 1s))
    if (c.key.key == "c_weak_key" || c.key.key == "c_sha1" || c.key.key == "c_key") texts.push_back(c.Text);
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "weak.shop.test has a weak RSA key (2047 bits)",
                       "weak.shop.test is signed with SHA-1, refused by current systems",
                       "SHA1 Intermediate has a weak RSA key (2047 bits)",
                       "SHA1 Intermediate is signed with SHA-1, refused by current systems",
                       "key RSA 2047, signature SHA1-RSA",
                   }))
      << "the self-signed SHA-1 root and its 2048-bit key give nothing";

  Analysis ec = record({ecLeaf});
  auto got = judge(ec, "", now(), 1s);
  ASSERT_EQ(withKey(got, "c_sha1").size(), 1u);
  EXPECT_EQ(withKey(got, "c_sha1")[0].Level, "bad");
  Analysis strong = record({f.leaf});
  EXPECT_TRUE(withKey(judge(strong, "", now(), 1s), "c_weak_key").empty());
}

TEST(Checks, EmbeddedSCTs) {
  const auto& f = fx();
  struct Case {
    int scts;
    std::string line, text;
  } cases[] = {
      {-1, "warn c_sct_none",
       "no Certificate Transparency receipts (SCT) inside the certificate: Apple and Chrome require them"},
      {0, "warn c_sct_none",
       "no Certificate Transparency receipts (SCT) inside the certificate: Apple and Chrome require them"},
      {1, "warn c_sct_few", "only 1 Certificate Transparency receipt (SCT): at least 2 are expected"},
      {3, "ok c_sct", "3 Certificate Transparency receipts (SCT): the certificate is in the public logs"},
  };
  for (const auto& c : cases) {
    testcert::CertSpec s;
    s.subject = {{"CN", "sct.shop.test"}};
    s.key = testcert::ecKey();
    s.scts = c.scts;
    Analysis a = record({testcert::issue(s, &f.inter)});
    auto got = judge(a, "", now(), 1s);
    auto l = lines(got);
    auto it = std::find(l.begin(), l.end(), c.line);
    ASSERT_NE(it, l.end()) << c.scts;
    EXPECT_EQ(got[(size_t)(it - l.begin())].Text, c.text);
  }
}

TEST(Checks, ExpiringRootOfTheWidestOption) {
  // 29 February 2024: two years later is 1 March 2026 (there is no 29 February 2026).
  const int64_t now = 1709164800;  // 2024-02-29T00:00:00Z
  const int64_t horizon = 1772323200;  // 2026-03-01T00:00:00Z
  auto root = [&](const std::string& cn, int64_t notAfter) {
    testcert::CertSpec s;
    s.subject = {{"CN", cn}, {"O", "Pool"}};
    s.key = testcert::ecKey();
    s.ca = true;
    s.notBefore = now - days(3650);
    s.notAfter = notAfter;
    return testcert::issue(s);
  };
  Cert soon = root("Soon Root", horizon - 1), edge = root("Edge Root", horizon),
       later = root("Later Root", now + days(1096)), twin1 = root("Twin Root", now + days(100)),
       twin2 = root("Twin Root", now + days(200)), other = root("Other Option Root", now + days(10));
  // A pool root that shares a name with a reached one, but ends no path of the option.
  Cert namesake = root("Later Root", now + days(5));

  const auto& f = fx();
  Analysis a = record({f.leaf});
  a.Chains.push_back({{"www.shop.test"}, 9, true, {f.leaf}, {"Edge Root", "Later Root", "Soon Root", "Twin Root"},
                       {edge, later, soon, twin1, twin2}});
  a.Chains.push_back({{"www.shop.test"}, 1, true, {f.leaf}, {"Other Option Root"}, {other}});
  std::vector<std::string> texts;
  for (const auto& c : withKey(judge(a, "", now, 1s), "c_root_expiring")) {
    EXPECT_EQ(c.Level, "warn");
    texts.push_back(c.Text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "the root Soon Root expires on 2026-02-28: plan the change",
                       "the root Twin Root expires on " + tessaro::dateUTC(now + days(100)) + ": plan the change",
                       "the root Twin Root expires on " + tessaro::dateUTC(now + days(200)) + ": plan the change",
                   }));
}

TEST(Checks, ServerProtocolLines) {
  const auto& f = fx();
  struct Case {
    std::vector<std::string> versions;
    std::optional<bool> pq;
    std::vector<std::string> want;
  } cases[] = {
      {{"TLS 1.0", "TLS 1.1", "TLS 1.2"}, false, {"warn c_tls_old", "warn c_no_tls13", "info c_pq_no"}},
      {{"TLS 1.2", "TLS 1.3"}, true, {"ok c_pq_yes"}},
      // Not tested is not refused.
      {{"TLS 1.1", "TLS 1.3"}, std::nullopt, {"warn c_tls_old", "warn c_pq_untested"}},
      {{}, std::nullopt, {"warn c_no_tls13", "warn c_pq_untested"}},
      {{"TLS 1.0 ", "tls 1.3"}, false, {"warn c_no_tls13", "info c_pq_no"}},  // exact names only
  };
  for (const auto& c : cases) {
    Analysis a = record({f.leaf}, "server");
    a.Server->Versions = c.versions;
    a.Server->PQ = c.pq;
    auto got = judge(a, "127.0.0.1", now(), 1s);
    std::vector<std::string> l;
    for (const auto& x : lines(got))
      if (x.find("c_tls") != std::string::npos || x.find("c_no_tls13") != std::string::npos ||
          x.find("c_pq") != std::string::npos)
        l.push_back(x);
    EXPECT_EQ(l, c.want);
  }
  Analysis file = record({f.leaf});
  auto got = judge(file, "", now(), 1s);
  EXPECT_FALSE(hasPrefix(got, "c_tls") || hasPrefix(got, "c_no_tls") || hasPrefix(got, "c_pq"));
}

TEST(Checks, CAALines) {
  const auto& f = fx();
  {
    testdns::Responder zone(testdns::zone({}));
    auto env = testdns::servers({zone.address()});
    Analysis a = record({f.leaf}, "server");
    auto got = withKey(judge(a, "www.shop.test", now(), 1s), "c_caa_none");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Level, "info");
    EXPECT_EQ(got[0].Text, "no CAA record: any authority may issue certificates for this name");
    EXPECT_TRUE(a.CAA.empty());
    EXPECT_TRUE(a.CAAErr.empty());
    EXPECT_EQ(zone.asked(), (std::vector<std::string>{"www.shop.test", "shop.test"}));
  }
  {
    testdns::Responder quiet(testdns::silent());
    auto env = testdns::servers({quiet.address()});
    Analysis a = record({f.leaf}, "server");
    auto got = withKey(judge(a, "www.shop.test", now(), 200ms), "c_caa_err");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Level, "info");
    EXPECT_NE(a.CAAErr.find("i/o timeout"), std::string::npos) << a.CAAErr;
    EXPECT_EQ(got[0].Text, "CAA not checked: " + a.CAAErr);
    EXPECT_TRUE(a.CAA.empty());
  }
  {
    testdns::Responder failing([](const testdns::Bytes& q) -> std::optional<testdns::Bytes> {
      auto r = testdns::reply(q, {});
      r[3] = (uint8_t)((r[3] & 0xF0) | 2);  // SERVFAIL
      return r;
    });
    auto env = testdns::servers({failing.address()});
    Analysis a = record({f.leaf}, "server");
    auto all = judge(a, "www.shop.test", now(), 1s);
    EXPECT_TRUE(withKey(all, "c_caa_none").empty()) << "a failing server is not an absence of records";
    auto got = withKey(all, "c_caa_err");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Text, "CAA not checked: DNS reply from " + failing.address() + ": the server answered SERVFAIL");
  }
}

// "An intermediate is missing" only when something could send one: the climb
// stopped at a link that failed, or it found a path a store knows. A chain that
// ends at an issuer no store and no link knows gets the no-root line alone.
// The checks send nothing: CAA comes from the lookup the input side made,
// and the key match from the record, as the last line.
TEST(Checks, JudgeOnlyWhatTheRecordHolds) {
  const auto& f = fx();
  testdns::Responder zone(testdns::zone({{"shop.test", {testdns::caaData(0, "issue", "ca.example")}}}));
  auto env = testdns::servers({zone.address()});
  Analysis a = record({f.leaf}, "server");
  EXPECT_FALSE(hasPrefix(tessaro::checks(a, "www.shop.test", now()), "c_caa"));
  EXPECT_TRUE(zone.asked().empty()) << "no lookup from the checks";

  tessaro::findCAA(a, "www.shop.test", 2s);
  EXPECT_EQ(withKey(tessaro::checks(a, "www.shop.test", now()), "c_caa").size(), 1u);

  struct Case {
    std::optional<bool> matches;
    const char* last;
  } cases[] = {{std::nullopt, "ok c_caa"}, {true, "ok c_key_ok"}, {false, "bad c_key_bad"}};
  for (const Case& c : cases) {
    a.KeyMatch = c.matches;
    auto got = lines(tessaro::checks(a, "www.shop.test", now()));
    EXPECT_EQ(got.back(), c.last);
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const std::string& l) { return l.find("c_key_") != std::string::npos; }),
              c.matches ? 1 : 0);
  }
}

TEST(Checks, MissingIntermediateOnlyWhenOneExists) {
  const auto& f = fx();
  struct Case {
    const char* what;
    std::string url, err;
    Cert got;
    bool storePath;  // some store version has an online path
    bool missing;
  };
  const Case cases[] = {
      {"no AIA link, no store path", "", "no AIA link", nullptr, false, false},
      {"the link gave the unknown root", "http://127.0.0.1:9/r.cer", "", f.root.cert, false, false},
      {"the link failed", "http://127.0.0.1:9/i.cer", "HTTP 404", nullptr, false, true},
      {"the link gave an intermediate", "http://127.0.0.1:9/i.cer", "", f.inter.cert, false, true},
      {"a store has a path through AIA", "http://127.0.0.1:9/i.cer", "", f.inter.cert, true, true},
  };
  for (const auto& c : cases) {
    Analysis a = record({f.leaf});
    a.Incomplete = true;
    tessaro::AIAStep step;
    step.For = "www.shop.test";
    step.URL = c.url;
    step.Err = c.err;
    step.cert = c.got;
    a.AIA = {step};
    tessaro::Coverage cov;
    cov.Family = "linux";
    if (c.storePath) cov.Root = "Some Root";
    a.Coverage = {cov};
    auto got = judge(a, "", now(), 1s);
    EXPECT_EQ(withKey(got, "c_incomplete_file").size(), c.missing ? 1u : 0u) << c.what;
    // A store that reaches a root says why it refuses instead (ChainsThatReachARootButFailSayWhy).
    EXPECT_EQ(hasPrefix(got, "c_no_root") || hasPrefix(got, "c_unknown_root"), !c.storePath) << c.what;
  }
}

// A version whose probe the server never answered is untested, not refused;
// the version of the first handshake is offered whatever its probe gave.
TEST(Checks, UntestedVersionsAreNotRefusals) {
  const auto& f = fx();
  struct Case {
    const char* what;
    std::string version;
    std::vector<std::string> versions, untested;
    std::vector<std::string> want;  // the TLS lines
  };
  const Case cases[] = {
      {"TLS 1.3 stalled", "TLS 1.2", {"TLS 1.2"}, {"TLS 1.3"}, {"warn c_untested"}},
      {"the first handshake was TLS 1.3", "TLS 1.3", {}, {"TLS 1.2", "TLS 1.3"}, {"warn c_untested"}},
      {"TLS 1.3 refused", "TLS 1.2", {"TLS 1.2"}, {}, {"warn c_no_tls13"}},
      {"old and stalled", "TLS 1.2", {"TLS 1.0", "TLS 1.2"}, {"TLS 1.3"}, {"warn c_tls_old", "warn c_untested"}},
  };
  for (const auto& c : cases) {
    Analysis a = record({f.leaf, f.inter.cert}, "server");
    a.Server->Version = c.version;
    a.Server->Versions = c.versions;
    a.Server->Untested = c.untested;
    std::vector<std::string> tlsLines;
    for (const auto& l : lines(judge(a, "127.0.0.1", now(), 1s)))
      if (l.find("tls") != std::string::npos || l.find("untested") != std::string::npos) tlsLines.push_back(l);
    EXPECT_EQ(tlsLines, c.want) << c.what;
  }
  Analysis a = record({f.leaf}, "server");
  a.Server->Version = "TLS 1.2";
  a.Server->Versions = {"TLS 1.2"};
  a.Server->Untested = {"TLS 1.0", "TLS 1.3"};
  EXPECT_EQ(withKey(judge(a, "127.0.0.1", now(), 1s), "c_untested").at(0).Text,
            "TLS 1.0, TLS 1.3 could not be tested: the server did not answer in time");
}

// The lines an operator acts on, from the suites, order, DH size and OCSP found.
TEST(Checks, WeakSuitesDHAndStapling) {
  const auto& f = fx();
  auto suite = [](const char* kex, bool fs, const char* mode) {
    tessaro::SuiteInfo i;
    i.Kex = kex;
    i.FS = fs;
    i.Mode = mode;
    return i;
  };
  struct Case {
    const char* what;
    std::map<std::string, std::vector<tessaro::SuiteInfo>> suites;
    std::map<std::string, bool> order;
    int64_t dh;
    std::optional<bool> ocsp;
    bool partial;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"modern", {{"TLS 1.2", {suite("ECDHE", true, "AEAD"), suite("ECDHE", true, "AEAD")}}},
       {{"TLS 1.2", false}}, 0, true, false, {}},
      {"RSA and CBC, client order",
       {{"TLS 1.0", {suite("RSA", false, "CBC")}},
        {"TLS 1.2", {suite("ECDHE", true, "AEAD"), suite("RSA", false, "CBC"), suite("ECDHE", true, "CBC")}}},
       {{"TLS 1.2", false}}, 0, false, false,
       {"warn c_rsa_kx", "warn c_cbc", "warn c_no_server_order", "info c_no_ocsp"}},
      {"weak but in server order", {{"TLS 1.2", {suite("ECDHE", true, "AEAD"), suite("ECDHE", true, "CBC")}}},
       {{"TLS 1.2", true}}, 0, std::nullopt, false, {"warn c_cbc"}},
      {"DHE 1024, partial", {{"TLS 1.2", {suite("DHE", true, "AEAD")}}}, {}, 1024, true, true,
       {"warn c_dhe_weak", "info c_enum_partial"}},
      {"DHE 2048", {{"TLS 1.2", {suite("DHE", true, "AEAD")}}}, {}, 2048, true, false, {}},
  };
  const std::vector<std::string> keys = {"c_rsa_kx", "c_cbc", "c_no_server_order", "c_dhe_weak", "c_no_ocsp",
                                         "c_enum_partial"};
  for (const auto& c : cases) {
    Analysis a = record({f.leaf, f.inter.cert}, "server");
    a.Server->Suites = c.suites;
    a.Server->ServerOrder = c.order;
    a.Server->DHBits = c.dh;
    a.Server->OCSP = c.ocsp;
    a.Server->Partial = c.partial;
    std::vector<std::string> got;
    for (const auto& l : lines(judge(a, "127.0.0.1", now(), 1s)))
      for (const auto& k : keys)
        if (l.size() > k.size() && l.compare(l.size() - k.size(), k.size(), k) == 0 && l[l.size() - k.size() - 1] == ' ')
          got.push_back(l);
    EXPECT_EQ(got, c.want) << c.what;
  }
  Analysis a = record({f.leaf}, "server");
  a.Server->Suites = {{"TLS 1.0", {suite("RSA", false, "CBC")}}, {"TLS 1.2", {suite("RSA", false, "CBC")}}};
  EXPECT_EQ(withKey(judge(a, "127.0.0.1", now(), 1s), "c_rsa_kx").at(0).Text,
            "the server accepts RSA key transport, without forward secrecy (TLS 1.0, TLS 1.2)");
}

// An expired root asked about itself: the line that Android still takes it
// comes only where an Android store trusts it.
TEST(Checks, ExpiredRootStillTrustedOnAndroid) {
  testcert::CertSpec s;
  s.subject = {{"CN", "Old Root"}};
  s.ca = true;
  s.key = testcert::ecKey();
  s.notBefore = now() - testcert::days(4000);
  s.notAfter = now() - testcert::days(10);
  Cert root = testcert::issue(s);
  for (bool androidTrusts : {true, false}) {
    Analysis a = record({root});
    a.targetKind = "root";
    tessaro::Coverage c;
    c.Family = "android";
    c.Version = "android-16";
    c.OnlineVerdict = c.ServedVerdict = androidTrusts ? "trusted" : "not-trusted";
    a.Coverage.push_back(c);
    auto got = judge(a, "", now(), 1s);
    EXPECT_FALSE(withKey(got, "c_expired").empty());
    EXPECT_EQ(withKey(got, "c_root_expired_android").size(), androidTrusts ? 1u : 0u);
  }
}
