// Each platform's floor for the keys and signature hashes of a chain, by
// release, in one table.
#include <span>

#include "store/store.h"
#include "verify/verify.h"

namespace tessaro {

namespace {

struct StrengthPolicy {
  const char* family;
  const char* since;  // the first store version it holds for; later rows of the family replace it
  int rsa, ec, dsaP, dsaQ;  // least bits of the key; 0: any
  bool sha1Refused;
  bool anchorKeyCounts;  // the store's own certificate at the top is checked too
  bool appleWords;       // told with Apple's own messages (p_rsa_small, p_sha1)
};

// An MD2/MD4/MD5 signature never links a path (checkSig), so those hashes
// need no row. The signature of the path's top, the store's own
// certificate, is never judged: no client verifies it.
constexpr StrengthPolicy kPolicies[] = {
    // AOSP conscrypt ChainStrengthAnalyzer (android-7.0 and later): RSA and
    // DSA p >= 1024, DSA q >= 160, EC field >= 160; TrustManagerImpl checks
    // the untrusted part of the chain only, not the anchor.
    {"android", "", 1024, 160, 1024, 160, false, false, false},
    // conscrypt "Add SHA1 signature algorithms to the OID blacklist"
    // (google/conscrypt#463, April 2018, Android bug 77901166), shipped
    // from Android 9: sha1WithRSA, dsa-with-sha1, ecdsa-with-sha1.
    {"android", "9", 1024, 160, 1024, 160, true, false, false},
    // Apple HT210176, "Requirements for trusted certificates in iOS 13 and
    // macOS 10.15": RSA keys >= 2048 on the server certificate and every
    // issuing CA, SHA-2 signatures.
    {"apple", "13", 2048, 0, 0, 0, true, true, true},
    // Microsoft advisory 2661254 (2012): no certificate of the chain with an
    // RSA key under 1024 bits; advisory 4010323 (May 2017): SHA-1 TLS server
    // certificates no longer trusted; CNG verifies ECDSA on P-256, P-384 and
    // P-521 only.
    {"windows", "", 1024, 256, 0, 0, true, true, false},
    // Debian's OpenSSL: security level 2 (112 bits), what libssl checks for
    // a TLS client: RSA, DSA >= 2048, EC >= 224 on every certificate
    // including the anchor, no SHA-1 signature. Debian 12 compiles it in
    // (debian-targets.patch: -DOPENSSL_TLS_SECURITY_LEVEL=2, from 3.0.5-3)
    // and its stock openssl.cnf sets none; Debian 10 and 11 (OpenSSL 1.1.1)
    // set CipherString DEFAULT@SECLEVEL=2 in openssl.cnf's system_default
    // (wiki.debian.org ContinuousIntegration/TriagingTips/openssl-1.1.1).
    // `openssl verify` with default flags applies no level; TLS clients do.
    {"linux", "", 2048, 224, 2048, 0, true, true, false},
};

bool atLeast(const std::vector<int64_t>& have, const std::vector<int64_t>& want) {
  for (size_t i = 0; i < want.size(); i++) {
    int64_t h = i < have.size() ? have[i] : 0;
    if (h != want[i]) return h > want[i];
  }
  return true;
}

// The store's version as numbers; a store without numbers ("current") is the newest.
bool reaches(const Store& store, const char* since) {
  std::vector<int64_t> want = nums(since);
  if (want.empty()) return true;
  if (store.Family == "apple") {
    auto v = appleVersion(store.Version);
    return v && atLeast({v->major, v->minor}, want);
  }
  std::vector<int64_t> have = nums(store.Version);
  return have.empty() || atLeast(have, want);
}

const StrengthPolicy* policyFor(const Store& store) {
  const StrengthPolicy* found = nullptr;
  for (const StrengthPolicy& p : kPolicies)
    if (store.Family == p.family && reaches(store, p.since)) found = &p;
  return found;
}

bool sha1Signed(SigAlg a) { return isSHA1(a) || a == SigAlg::DSASHA1; }

// The key as the requirement names it, and the least size this policy takes for it.
struct KeyFloor {
  std::string desc;
  int bits = 0, floor = 0;
};

KeyFloor floorFor(const Certificate& c, const StrengthPolicy& p) {
  if (c.keyType() == KeyType::RSA) return {"RSA " + std::to_string(c.keyBits()), c.keyBits(), p.rsa};
  if (c.keyType() == KeyType::ECDSA) return {"ECDSA " + c.ecCurve(), c.keyBits(), p.ec};
  if (c.isDSA()) {
    std::string desc = "DSA " + std::to_string(c.keyBits());
    if (c.dsaQBits() < p.dsaQ) return {desc + " (q " + std::to_string(c.dsaQBits()) + ")", c.dsaQBits(), p.dsaQ};
    return {desc, c.keyBits(), p.dsaP};
  }
  return {};
}

}  // namespace

std::vector<NoteKey> strengthProblems(const std::vector<Cert>& path, const Store& store) {
  std::vector<NoteKey> out;
  const StrengthPolicy* p = policyFor(store);
  if (!p) return out;
  for (size_t i = 0; i + 1 < path.size(); i++)
    if (p->sha1Refused && sha1Signed(path[i]->sigAlg())) {
      if (p->appleWords)
        out.push_back({"p_sha1", {name(*path[i])}});
      else
        out.push_back({"p_weak_hash", {name(*path[i]), sigAlgName(path[i]->sigAlg())}});
    }
  for (size_t i = 0; i < path.size(); i++) {
    if (i > 0 && i + 1 == path.size() && !p->anchorKeyCounts) continue;
    const Certificate& c = *path[i];
    KeyFloor k = floorFor(c, *p);
    if (k.floor == 0 || k.bits >= k.floor) continue;
    if (p->appleWords)
      out.push_back({"p_rsa_small", {name(c), (int64_t)k.bits}});
    else
      out.push_back({"p_weak_key", {name(c), k.desc, (int64_t)k.floor}});
  }
  return out;
}

}  // namespace tessaro
