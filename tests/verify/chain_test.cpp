// The certificate constraints of a path, per family: one row per broken
// rule, judged on one fixture store of every family that lists the row's root.
#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include <functional>
#include <set>

#include "store/store_fixture.h"
#include "support/certgen.h"
#include "verify/verify.h"

using namespace tessaro;
using testcert::CertSpec;
using testcert::Issuer;

namespace {

const std::set<std::string> kAll = {"android", "apple", "windows", "linux", "routeros"};
const std::set<std::string> kNone = {};

struct Chain {
  Cert root;
  std::vector<Cert> mids;  // the leaf's issuer first
  Cert leaf;
};

CertSpec caSpec(const std::string& cn) {
  CertSpec s;
  s.subject = {{"CN", cn}, {"O", "Tessaro Test"}};
  s.key = testcert::ecKey();
  s.ca = true;
  s.notBefore = testcert::now() - testcert::days(30);
  s.notAfter = testcert::now() + testcert::days(3650);
  return s;
}

Issuer issuer(const CertSpec& s, const Issuer* parent = nullptr) { return Issuer{testcert::issue(s, parent), s.key}; }

CertSpec leafSpec(std::vector<std::string> dns = {"www.example.test"}) {
  CertSpec s;
  s.subject = {{"CN", dns.empty() ? "leaf" : dns[0]}};
  s.key = testcert::ecKey();
  s.dns = std::move(dns);
  s.ekus = {"serverAuth"};
  s.scts = 2;
  return s;
}

// Root -> Mid -> leaf, with the root, the intermediate and the leaf as given.
Chain chain(const CertSpec& rootSpec, const CertSpec& midSpec, const CertSpec& leaf) {
  Issuer root = issuer(rootSpec);
  Issuer mid = issuer(midSpec, &root);
  return {root.cert, {mid.cert}, testcert::issue(leaf, &mid)};
}

Chain withMid(std::function<void(CertSpec&)> tweak) {
  CertSpec mid = caSpec("Mid");
  tweak(mid);
  return chain(caSpec("Root"), mid, leafSpec());
}

Chain withLeaf(std::function<void(CertSpec&)> tweak) {
  CertSpec leaf = leafSpec();
  tweak(leaf);
  return chain(caSpec("Root"), caSpec("Mid"), leaf);
}

Chain constrainedMid(const std::string& constraints, CertSpec leaf) {
  return chain(caSpec("Root"), [&] {
    CertSpec m = caSpec("Mid");
    m.extensions = {{"nameConstraints", "critical," + constraints}};
    return m;
  }(), leaf);
}

// nameConstraints permitting one directory name, O=<org>: OpenSSL's
// configuration form would need a section for it, so the DER written out.
std::string permittedOrg(const std::string& org) {
  NAME_CONSTRAINTS* nc = NAME_CONSTRAINTS_new();
  nc->permittedSubtrees = sk_GENERAL_SUBTREE_new_null();
  GENERAL_SUBTREE* t = GENERAL_SUBTREE_new();
  X509_NAME* n = X509_NAME_new();
  X509_NAME_add_entry_by_txt(n, "O", MBSTRING_UTF8, (const unsigned char*)org.c_str(), -1, -1, 0);
  GENERAL_NAME_set0_value(t->base, GEN_DIRNAME, n);
  sk_GENERAL_SUBTREE_push(nc->permittedSubtrees, t);
  unsigned char* der = nullptr;
  int len = ASN1_item_i2d((ASN1_VALUE*)nc, &der, ASN1_ITEM_rptr(NAME_CONSTRAINTS));
  std::string out = "critical,DER:";
  for (int i = 0; i < len; i++) {
    char buf[4];
    snprintf(buf, sizeof buf, i ? ":%02X" : "%02X", der[i]);
    out += buf;
  }
  OPENSSL_free(der);
  NAME_CONSTRAINTS_free(nc);
  return out;
}

Chain orgConstrainedMid(const std::vector<std::pair<std::string, std::string>>& leafSubject) {
  CertSpec m = caSpec("Mid");
  m.extensions = {{"nameConstraints", permittedOrg("Good")}};
  CertSpec l = leafSpec();
  l.subject = leafSubject;
  return chain(caSpec("Root"), m, l);
}

CertSpec ipLeaf(const std::string& ip) {
  CertSpec l = leafSpec();
  l.ips = {ip};
  return l;
}

// Root (pathLen as given) -> A -> B (pathLen as given) -> C -> leaf;
// `rollover`: C is self-issued under B's name with a new key.
Chain longChain(int rootLen, int bLen, bool rollover) {
  CertSpec r = caSpec("Root");
  r.pathLen = rootLen;
  Issuer root = issuer(r);
  Issuer a = issuer(caSpec("A"), &root);
  CertSpec bs = caSpec("B");
  bs.pathLen = bLen;
  Issuer b = issuer(bs, &a);
  Issuer c = issuer(caSpec(rollover ? "B" : "C"), &b);
  return {root.cert, {c.cert, b.cert, a.cert}, testcert::issue(leafSpec(), &c)};
}

struct Verdicts {
  std::map<std::string, std::string> verdict;
  std::map<std::string, std::vector<std::string>> keys;  // problem keys of the best path
};

Verdicts judgeEverywhere(const Chain& c) {
  const char* files[][2] = {{"stores/android/android-10.json", "android"},
                            {"stores/apple/ios26-macos26.json", "apple"},
                            {"stores/windows/current.json", "windows"},
                            {"stores/linux/current.json", "linux"},
                            {"stores/routeros-7.25.json", "routeros"}};
  std::vector<fixture::StoreFile> stores;
  for (auto& [path, family] : files) stores.push_back({path, family, {fixture::Entry{c.root}}});
  RootData data = fixture::rootData(stores, {c.root});
  Verdicts out;
  for (const Store& s : data.stores()) {
    StoreVerdict v = verifyOn(c.leaf, CandidatePool{c.mids}, s, testcert::now(), "en");
    out.verdict[s.Family] = v.Verdict;
    if (v.best)
      for (auto& k : v.Paths[*v.best].problemKeys) out.keys[s.Family].push_back(k.key);
    else
      out.keys[s.Family].push_back("p_no_path");
  }
  return out;
}

}  // namespace

TEST(ChainRules, OneRowPerRuleWithTheFamiliesThatEnforceIt) {
  auto expired = [](CertSpec& s) {
    s.notBefore = testcert::now() - testcert::days(400);
    s.notAfter = testcert::now() - testcert::days(1);
  };
  struct Row {
    const char* what;
    std::function<Chain()> make;
    std::set<std::string> trustedOn;
    std::string reason;       // problem key wherever the chain is refused
    std::string appleReason;  // when Apple says it in its own words
  } rows[] = {
      {"sound chain", [] { return withMid([](CertSpec&) {}); }, kAll, ""},
      {"intermediate with cA FALSE",
       [] { return withMid([](CertSpec& m) { m.ca = false, m.extensions = {{"basicConstraints", "critical,CA:FALSE"}}; }); },
       kNone, "p_not_ca"},
      {"intermediate without basicConstraints", [] { return withMid([](CertSpec& m) { m.ca = false; }); }, kNone,
       "p_not_ca"},
      {"v1 intermediate", [] { return withMid([](CertSpec& m) { m.v1 = true; }); }, kNone, "p_not_ca"},
      {"v1 store root", [] {
         CertSpec r = caSpec("Old Root");
         r.v1 = true;
         return chain(r, caSpec("Mid"), leafSpec());
       }, kAll, ""},
      {"intermediate key usage without keyCertSign",
       [] { return withMid([](CertSpec& m) { m.keyUsage = "critical,digitalSignature,cRLSign"; }); }, kNone,
       "p_key_usage"},
      {"intermediate without key usage", [] { return withMid([](CertSpec& m) { m.keyUsage = "none"; }); }, kAll, ""},
      {"pathLen 0 with an intermediate below", [] { return longChain(-1, 0, false); }, kNone, "p_path_len"},
      {"root pathLen 1 with three intermediates below", [] { return longChain(1, -1, false); }, kNone, "p_path_len"},
      {"pathLen 0 above a self-issued rollover", [] { return longChain(-1, 0, true); }, kAll, ""},
      {"permitted DNS, name inside", [] { return constrainedMid("permitted;DNS:example.test", leafSpec()); }, kAll, ""},
      {"permitted DNS, name outside",
       [] { return constrainedMid("permitted;DNS:example.test", leafSpec({"www.example.test", "www.other.test"})); },
       kNone, "p_name_constraint"},
      {"permitted DNS is not a suffix match",
       [] { return constrainedMid("permitted;DNS:example.test", leafSpec({"www.badexample.test"})); }, kNone,
       "p_name_constraint"},
      {"leading dot: subdomains only",
       [] { return constrainedMid("permitted;DNS:.example.test", leafSpec({"example.test"})); }, kNone,
       "p_name_constraint"},
      {"excluded DNS", [] { return constrainedMid("excluded;DNS:example.test", leafSpec()); }, kNone,
       "p_name_constraint"},
      {"excluded DNS caught by a wildcard",
       [] { return constrainedMid("excluded;DNS:secret.example.test", leafSpec({"*.example.test"})); }, kNone,
       "p_name_constraint"},
      {"permitted IP, address inside",
       [] { return constrainedMid("permitted;DNS:example.test,permitted;IP:192.0.2.0/255.255.255.0", ipLeaf("192.0.2.7")); },
       kAll, ""},
      {"permitted IP, address outside",
       [] { return constrainedMid("permitted;IP:192.0.2.0/255.255.255.0", ipLeaf("198.51.100.7")); }, kNone,
       "p_name_constraint"},
      {"permitted IPv4 only, IPv6 address",
       [] { return constrainedMid("permitted;IP:192.0.2.0/255.255.255.0", ipLeaf("2001:db8::1")); }, kNone,
       "p_name_constraint"},
      {"excluded IP", [] { return constrainedMid("excluded;IP:10.0.0.0/255.0.0.0", ipLeaf("10.1.2.3")); }, kNone,
       "p_name_constraint"},
      {"permitted directory name, subject inside",
       [] { return orgConstrainedMid({{"O", "Good"}, {"CN", "www.example.test"}}); }, kAll, ""},
      {"permitted directory name, subject outside",
       [] { return orgConstrainedMid({{"O", "Bad"}, {"CN", "www.example.test"}}); }, kNone, "p_name_constraint"},
      {"leaf without SAN: CN checked as a DNS name", [] {
         CertSpec l = leafSpec();
         l.dns = {};
         l.subject = {{"CN", "www.other.test"}};
         return constrainedMid("permitted;DNS:example.test", l);
       }, kNone, "p_name_constraint"},
      {"unknown critical extension on the intermediate",
       [] { return withMid([](CertSpec& m) { m.extensions = {{"1.3.6.1.4.1.55555.1", "critical,DER:05:00"}}; }); },
       kNone, "p_critical"},
      {"unknown critical extension on the leaf",
       [] { return withLeaf([](CertSpec& l) { l.extensions = {{"1.3.6.1.4.1.55555.1", "critical,DER:05:00"}}; }); },
       kNone, "p_critical"},
      {"unknown extension, not critical",
       [] { return withMid([](CertSpec& m) { m.extensions = {{"1.3.6.1.4.1.55555.1", "DER:05:00"}}; }); }, kAll, ""},
      {"repeated extension", [] {
         return withMid([](CertSpec& m) {
           m.extensions = {{"subjectKeyIdentifier", "hash"}, {"subjectKeyIdentifier", "hash"}};
         });
       }, kNone, "p_malformed"},
      {"leaf EKU without serverAuth", [] { return withLeaf([](CertSpec& l) { l.ekus = {"clientAuth"}; }); }, kNone,
       "p_leaf_eku", "p_eku"},
      {"leaf EKU anyExtendedKeyUsage", [] { return withLeaf([](CertSpec& l) { l.ekus = {"anyExtendedKeyUsage"}; }); },
       kAll, ""},
      {"intermediate EKU without serverAuth",
       [] { return withMid([](CertSpec& m) { m.ekus = {"clientAuth", "emailProtection"}; }); },
       {"android", "routeros"}, "p_ca_eku"},
      {"intermediate EKU with serverAuth", [] { return withMid([](CertSpec& m) { m.ekus = {"serverAuth"}; }); }, kAll,
       ""},
      {"expired store root", [&] {
         CertSpec r = caSpec("Root");
         expired(r);
         return chain(r, caSpec("Mid"), leafSpec());
       }, {"android"}, "p_expired"},
      {"expired intermediate", [&] { return withMid(expired); }, kNone, "p_expired"},
  };
  for (auto& row : rows) {
    Verdicts v = judgeEverywhere(row.make());
    for (const std::string& family : kAll) {
      bool trusted = row.trustedOn.count(family) > 0;
      EXPECT_EQ(v.verdict[family], trusted ? "trusted" : "not-trusted") << row.what << " on " << family;
      const auto& keys = v.keys[family];
      if (trusted) {
        EXPECT_TRUE(keys.empty()) << row.what << " on " << family << ": " << (keys.empty() ? "" : keys[0]);
        continue;
      }
      std::string want = family == "apple" && !row.appleReason.empty() ? row.appleReason : row.reason;
      EXPECT_NE(std::find(keys.begin(), keys.end(), want), keys.end()) << row.what << " on " << family;
    }
  }
}
