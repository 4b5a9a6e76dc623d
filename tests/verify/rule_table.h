// The rule tables of the verdicts: one row per chain, the stores that refuse
// it and the reason they give. Read by the rule tests and by the tests that
// hold the Linux rows against Debian's own OpenSSL.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "store/store_fixture.h"
#include "support/certgen.h"
#include "verify/verify.h"

namespace ruletable {

using namespace tessaro;
using testcert::CertSpec;
using testcert::Issuer;

struct Chain {
  Cert root;
  std::vector<Cert> mids;
  Cert leaf;
};

inline CertSpec caSpec(const std::string& cn, testcert::Key key = nullptr) {
  CertSpec s;
  s.subject = {{"CN", cn}, {"O", "Tessaro Test"}};
  s.key = key ? key : testcert::ecKey();
  s.ca = true;
  s.notBefore = testcert::now() - testcert::days(30);
  s.notAfter = testcert::now() + testcert::days(3650);
  return s;
}

inline CertSpec leafSpec(testcert::Key key = nullptr) {
  CertSpec s;
  s.subject = {{"CN", "www.example.test"}};
  s.key = key ? key : testcert::ecKey();
  s.dns = {"www.example.test"};
  s.ekus = {"serverAuth"};
  s.scts = 2;
  return s;
}

struct Tweaks {
  std::function<void(CertSpec&)> root = [](CertSpec&) {}, mid = [](CertSpec&) {}, leaf = [](CertSpec&) {};
};

inline Chain make(const Tweaks& t) {
  CertSpec r = caSpec("Root"), m = caSpec("Mid"), l = leafSpec();
  t.root(r), t.mid(m), t.leaf(l);
  Issuer root{testcert::issue(r), r.key};
  Issuer mid{testcert::issue(m, &root), m.key};
  return {root.cert, {mid.cert}, testcert::issue(l, &mid)};
}

// One store file per release where a policy changes, and on each side of it.
inline const std::vector<std::pair<std::string, std::string>> kStores = {
    {"stores/android/android-7.0.json", "android"},   {"stores/android/android-8.0.json", "android"},
    {"stores/android/android-9.json", "android"},     {"stores/android/android-16.json", "android"},
    {"stores/apple/ios12-macos10.14.json", "apple"},  {"stores/apple/ios13-macos10.15.json", "apple"},
    {"stores/apple/ios26-macos26.json", "apple"},     {"stores/windows/current.json", "windows"},
    {"stores/linux/current.json", "linux"},           {"stores/routeros-7.25.json", "routeros"},
};

// "family version" -> the problem keys of the best path ("p_no_path" without one); empty: trusted.
// `withOwn`: the root is given with -roots too.
inline std::map<std::string, std::vector<std::string>> judge(const Chain& c,
                                                      const std::vector<std::pair<std::string, std::string>>& files = kStores,
                                                      bool withOwn = false) {
  std::vector<fixture::StoreFile> stores;
  for (auto& [path, family] : files) stores.push_back({path, family, {fixture::Entry{c.root}}});
  std::optional<Store> own;
  if (withOwn) own = ownStore({c.root}).value;
  RootData data = fixture::rootData(stores, {c.root}, {}, std::move(own));
  std::map<std::string, std::vector<std::string>> out;
  for (const Store& s : data.stores()) {
    StoreVerdict v = verifyOn(c.leaf, CandidatePool{c.mids}, s, testcert::now(), "en");
    auto& keys = out[s.Family + " " + s.Version];
    if (!v.best)
      keys.push_back("p_no_path");
    else
      for (auto& k : v.Paths[*v.best].problemKeys) keys.push_back(k.key);
    EXPECT_EQ(v.Verdict, keys.empty() ? "trusted" : "not-trusted") << s.Family << " " << s.Version;
  }
  return out;
}

inline const std::string kA7 = "android android-7.0", kA8 = "android android-8.0", kA9 = "android android-9",
                  kA16 = "android android-16",
                  kI12 = "apple ios12-macos10.14", kI13 = "apple ios13-macos10.15", kI26 = "apple ios26-macos26",
                  kWin = "windows current", kLinux = "linux current", kRos = "routeros 7.25";

// The stores whose verifiers read a certificate's form differently.
inline const std::vector<std::pair<std::string, std::string>> kFormStores = {
    {"stores/android/android-16.json", "android"}, {"stores/apple/ios13-macos10.15.json", "apple"},
    {"stores/apple/ios14.0-macos11.0.json", "apple"},  {"stores/windows/current.json", "windows"},
    {"stores/linux/debian-12.json", "linux"},      {"stores/linux/current.json", "linux"},
    {"stores/routeros-7.25.json", "routeros"},
};
inline const std::string kI14 = "apple ios14.0-macos11.0", kDeb12 = "linux debian-12", kOwn = "own own";


struct Row {
  const char* what;
  Tweaks tweaks;
  std::map<std::string, std::string> refusedBy;  // store -> the reason key; every other store trusts
};

// Sources: AOSP conscrypt ChainStrengthAnalyzer (Android: RSA >= 1024, EC
// field >= 160, DSA >= 1024/160, SHA-1 refused from Android 9, anchor not
// checked); Apple HT210176 (iOS 13: RSA >= 2048 on every certificate, SHA-2);
// Microsoft advisories 2661254 (RSA >= 1024 on every certificate) and
// 4010323 (no SHA-1), CNG curves P-256 and up; Debian's OpenSSL security
// level 2 (RSA, DSA >= 2048, EC >= 224 on every certificate, no SHA-1 below
// the anchor), the last checked against its s_client in
// tests/verify/strength_servers_test.cpp. RouterOS documents none.
inline std::vector<Row> strengthRows() {
  auto leafKey = [](testcert::Key k) { return Tweaks{.leaf = [k](CertSpec& l) { l.key = k; }}; };
  auto midKey = [](testcert::Key k) { return Tweaks{.mid = [k](CertSpec& m) { m.key = k; }}; };
  auto rootKey = [](testcert::Key k) { return Tweaks{.root = [k](CertSpec& r) { r.key = k; }}; };
  auto sha1 = [](CertSpec& s) { s.digest = "SHA1"; };
  return {
      {"ECDSA P-256 throughout, SHA-256", {}, {}},
      {"leaf ECDSA P-192", leafKey(testcert::ecKey("P-192")), {{kWin, "p_weak_key"}, {kLinux, "p_weak_key"}}},
      {"leaf ECDSA P-224", leafKey(testcert::ecKey("P-224")), {{kWin, "p_weak_key"}}},
      {"leaf DSA 1024", leafKey(testcert::dsaKey(1024)), {{kLinux, "p_weak_key"}}},
      {"leaf DSA 2048", leafKey(testcert::dsaKey(2048)), {}},
      {"leaf RSA 512", leafKey(testcert::rsaKey(512)),
       {{kA7, "p_weak_key"}, {kA8, "p_weak_key"}, {kA9, "p_weak_key"}, {kA16, "p_weak_key"}, {kI13, "p_rsa_small"},
        {kI26, "p_rsa_small"}, {kWin, "p_weak_key"}, {kLinux, "p_weak_key"}}},
      {"leaf RSA 1024", leafKey(testcert::rsaKey(1024)),
       {{kI13, "p_rsa_small"}, {kI26, "p_rsa_small"}, {kLinux, "p_weak_key"}}},
      {"leaf RSA 2048", leafKey(testcert::rsaKey(2048)), {}},
      {"intermediate RSA 1024", midKey(testcert::rsaKey(1024)),
       {{kI13, "p_rsa_small"}, {kI26, "p_rsa_small"}, {kLinux, "p_weak_key"}}},
      {"store root RSA 1024: Android never checks its anchors", rootKey(testcert::rsaKey(1024)),
       {{kI13, "p_rsa_small"}, {kI26, "p_rsa_small"}, {kLinux, "p_weak_key"}}},
      {"leaf signed with SHA-1", Tweaks{.mid = [](CertSpec&) {}, .leaf = sha1},
       {{kA9, "p_weak_hash"}, {kA16, "p_weak_hash"}, {kI13, "p_sha1"}, {kI26, "p_sha1"}, {kWin, "p_weak_hash"},
        {kLinux, "p_weak_hash"}}},
      {"intermediate signed with SHA-1", Tweaks{.mid = sha1},
       {{kA9, "p_weak_hash"}, {kA16, "p_weak_hash"}, {kI13, "p_sha1"}, {kI26, "p_sha1"}, {kWin, "p_weak_hash"},
        {kLinux, "p_weak_hash"}}},
      {"store root self-signed with SHA-1: its own signature counts nowhere", Tweaks{.root = sha1}, {}},
      {"leaf signed with MD5: no system verifies it",
       Tweaks{.mid = [](CertSpec& m) { m.key = testcert::rsaKey(2048); }, .leaf = [](CertSpec& l) { l.digest = "MD5"; }},
       {{kA7, "p_no_path"}, {kA8, "p_no_path"}, {kA9, "p_no_path"}, {kA16, "p_no_path"}, {kI12, "p_no_path"},
        {kI13, "p_no_path"}, {kI26, "p_no_path"}, {kWin, "p_no_path"}, {kLinux, "p_no_path"}, {kRos, "p_no_path"}}},
  };
}

// Sources: Debian's OpenSSL (the Debian stores) takes the critical
// extensions of crypto/x509/v3_purp.c X509_supported_extension (not the key
// identifiers nor authorityInfoAccess); NSS (Mozilla's list) those of
// mozilla::pkix pkixcert.cpp RememberExtension (not the key identifiers nor
// CRL distribution points); runs the RFC 5280 form checks only
// with X509_V_FLAG_X509_STRICT, and takes a root without basicConstraints
// when v1 or with keyCertSign (check_ca); each row of it checked against
// Debian's openssl verify in tests/verify/strength_servers_test.cpp. RFC
// 5280 4.2.1.10 (nameConstraints never empty; Go: "x509: empty name
// constraints extension"), 4.2.1.6 (SAN critical beside an empty subject).
// Trust anchors without basicConstraints: PKIX on Android takes the anchor
// as name and key (RFC 5280 6.1.1 d); mozilla::pkix CheckBasicConstraints
// takes v1 anchors only (NSS, Mozilla's list), as Go and Java do, and so do
// -roots; Apple trusted such v3 roots up to iOS 13.
inline std::vector<Row> formRows() {
  auto leafExt = [](std::string ext, std::string value) {
    return Tweaks{.leaf = [=](CertSpec& l) { l.extensions.push_back({ext, value}); }};
  };
  auto bareRoot = [](bool v1, std::string keyUsage) {
    return Tweaks{.root = [=](CertSpec& r) {
      r.ca = false;
      r.v1 = v1;
      if (!keyUsage.empty()) r.extensions.push_back({"keyUsage", keyUsage});
    }};
  };
  std::vector<std::string> all = {kA16, kI13, kI14, kWin, kDeb12, kLinux, kRos, kOwn};
  auto everyStoreBut = [&](std::vector<std::string> but, const char* key) {
    std::map<std::string, std::string> out;
    for (auto& s : all)
      if (std::find(but.begin(), but.end(), s) == but.end()) out[s] = key;
    return out;
  };
  return {
      {"plain chain", {}, {}},
      {"critical authority key identifier on the leaf", leafExt("2.5.29.35", "critical,DER:30:06:80:04:01:02:03:04"),
       {{kDeb12, "p_critical"}, {kLinux, "p_critical"}}},
      {"critical subject key identifier on the leaf", leafExt("2.5.29.14", "critical,DER:04:04:01:02:03:04"),
       {{kDeb12, "p_critical"}, {kLinux, "p_critical"}}},
      {"critical CRL distribution points", leafExt("crlDistributionPoints", "critical,URI:http://crl.test/c.crl"),
       {{kLinux, "p_critical"}}},
      {"critical certificate policies", leafExt("2.5.29.32", "critical,DER:30:0A:30:08:06:06:67:81:0C:01:02:01"), {}},
      {"authorityInfoAccess that does not decode", leafExt("1.3.6.1.5.5.7.1.1", "DER:30:03:02:01:01"),
       everyStoreBut({kDeb12}, "p_malformed")},
      {"empty subject, SAN not critical",
       Tweaks{.leaf = [](CertSpec& l) { l.subject.clear(); l.subjectDER = {0x30, 0x00}; }},
       everyStoreBut({kDeb12}, "p_malformed")},
      {"empty subject, SAN critical",
       Tweaks{.leaf = [](CertSpec& l) {
         l.subjectDER = {0x30, 0x00};
         l.dns.clear();
         l.extensions.push_back({"subjectAltName", "critical,DNS:www.example.test"});
       }},
       {}},
      {"intermediate with an empty nameConstraints",
       Tweaks{.mid = [](CertSpec& m) { m.extensions.push_back({"2.5.29.30", "critical,DER:30:00"}); }},
       everyStoreBut({kDeb12}, "p_malformed")},
      {"v1 root", bareRoot(true, ""), {}},
      {"v3 root without basicConstraints", bareRoot(false, ""),
       {{kI14, "p_not_ca"}, {kDeb12, "p_not_ca"}, {kLinux, "p_not_ca"}, {kOwn, "p_not_ca"}}},
      {"v3 root without basicConstraints, keyUsage keyCertSign", bareRoot(false, "critical,keyCertSign"),
       {{kI14, "p_not_ca"}, {kLinux, "p_not_ca"}, {kOwn, "p_not_ca"}}},
  };
}

}  // namespace ruletable
