// Key sizes and signature hashes per family and release: one row per chain,
// the stores that refuse it and the reason they give.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "store/store_fixture.h"
#include "support/certgen.h"
#include "verify/verify.h"

using namespace tessaro;
using testcert::CertSpec;
using testcert::Issuer;

namespace {

struct Chain {
  Cert root;
  std::vector<Cert> mids;
  Cert leaf;
};

CertSpec caSpec(const std::string& cn, testcert::Key key = nullptr) {
  CertSpec s;
  s.subject = {{"CN", cn}, {"O", "Tessaro Test"}};
  s.key = key ? key : testcert::ecKey();
  s.ca = true;
  s.notBefore = testcert::now() - testcert::days(30);
  s.notAfter = testcert::now() + testcert::days(3650);
  return s;
}

CertSpec leafSpec(testcert::Key key = nullptr) {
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

Chain make(const Tweaks& t) {
  CertSpec r = caSpec("Root"), m = caSpec("Mid"), l = leafSpec();
  t.root(r), t.mid(m), t.leaf(l);
  Issuer root{testcert::issue(r), r.key};
  Issuer mid{testcert::issue(m, &root), m.key};
  return {root.cert, {mid.cert}, testcert::issue(l, &mid)};
}

// One store file per release where a policy changes, and on each side of it.
const std::vector<std::pair<std::string, std::string>> kStores = {
    {"stores/android/android-7.0.json", "android"},   {"stores/android/android-8.0.json", "android"},
    {"stores/android/android-9.json", "android"},     {"stores/android/android-16.json", "android"},
    {"stores/apple/ios12-macos10.14.json", "apple"},  {"stores/apple/ios13-macos10.15.json", "apple"},
    {"stores/apple/ios26-macos26.json", "apple"},     {"stores/windows/current.json", "windows"},
    {"stores/linux/current.json", "linux"},           {"stores/routeros-7.25.json", "routeros"},
};

// "family version" -> the problem keys of the best path ("p_no_path" without one); empty: trusted.
std::map<std::string, std::vector<std::string>> judge(const Chain& c) {
  std::vector<fixture::StoreFile> stores;
  for (auto& [path, family] : kStores) stores.push_back({path, family, {fixture::Entry{c.root}}});
  RootData data = fixture::rootData(stores, {c.root});
  std::map<std::string, std::vector<std::string>> out;
  for (const Store& s : data.stores()) {
    storeVerdict v = verifyOn(c.leaf, CandidatePool{c.mids}, s, testcert::now(), "en");
    auto& keys = out[s.Family + " " + s.Version];
    if (!v.best)
      keys.push_back("p_no_path");
    else
      for (auto& k : v.Paths[*v.best].problemKeys) keys.push_back(k.key);
    EXPECT_EQ(v.Verdict, keys.empty() ? "trusted" : "not-trusted") << s.Family << " " << s.Version;
  }
  return out;
}

const std::string kA7 = "android android-7.0", kA8 = "android android-8.0", kA9 = "android android-9",
                  kA16 = "android android-16",
                  kI12 = "apple ios12-macos10.14", kI13 = "apple ios13-macos10.15", kI26 = "apple ios26-macos26",
                  kWin = "windows current", kLinux = "linux current", kRos = "routeros 7.25";

}  // namespace

// Sources: AOSP conscrypt ChainStrengthAnalyzer (Android: RSA >= 1024, EC
// field >= 160, DSA >= 1024/160, SHA-1 refused from Android 9, anchor not
// checked); Apple HT210176 (iOS 13: RSA >= 2048 on every certificate, SHA-2);
// Microsoft advisories 2661254 (RSA >= 1024 on every certificate) and
// 4010323 (no SHA-1), CNG curves P-256 and up; Debian's OpenSSL security
// level 2 (RSA, DSA >= 2048, EC >= 224 on every certificate, no SHA-1 below
// the anchor), the last checked against its s_client in
// tests/verify/strength_servers_test.cpp. RouterOS documents none.
TEST(StrengthRules, OneRowPerChainWithTheStoresThatRefuseIt) {
  auto leafKey = [](testcert::Key k) { return Tweaks{.leaf = [k](CertSpec& l) { l.key = k; }}; };
  auto midKey = [](testcert::Key k) { return Tweaks{.mid = [k](CertSpec& m) { m.key = k; }}; };
  auto rootKey = [](testcert::Key k) { return Tweaks{.root = [k](CertSpec& r) { r.key = k; }}; };
  auto sha1 = [](CertSpec& s) { s.digest = "SHA1"; };
  struct Row {
    const char* what;
    Tweaks tweaks;
    std::map<std::string, std::string> refusedBy;  // store -> the reason key; every other store trusts
  } rows[] = {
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
  for (auto& row : rows) {
    auto got = judge(make(row.tweaks));
    ASSERT_EQ(got.size(), kStores.size()) << row.what;
    for (auto& [store, keys] : got) {
      auto want = row.refusedBy.find(store);
      if (want == row.refusedBy.end()) {
        EXPECT_TRUE(keys.empty()) << row.what << " on " << store << ": " << (keys.empty() ? "" : keys[0]);
        continue;
      }
      EXPECT_NE(std::find(keys.begin(), keys.end(), want->second), keys.end())
          << row.what << " on " << store << ": wants " << want->second;
    }
  }
}

TEST(StrengthRules, TheReasonNamesTheCertificateTheKeyAndTheFloor) {
  Chain c = make(Tweaks{.leaf = [](CertSpec& l) { l.key = testcert::ecKey("P-192"); }});
  RootData data = fixture::rootData({{"stores/linux/current.json", "linux", {fixture::Entry{c.root}}}}, {c.root});
  storeVerdict v = verifyOn(c.leaf, CandidatePool{c.mids}, data.stores()[0], testcert::now(), "en");
  ASSERT_TRUE(v.best);
  EXPECT_EQ(v.Paths[*v.best].Problems,
            std::vector<std::string>{"the key of www.example.test (ECDSA P-192) is below the 224 bits this system accepts"});
}
