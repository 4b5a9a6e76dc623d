// Inputs that make work grow: many certificates in one file, many
// certificates under one name, a store with very many roots. Each test states
// the bound it holds the code to, in units of work (items read, paths found),
// never in time.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/certgen.h"
#include "fetch/certinput.h"
#include "store/rootdata.h"
#include "verify/verify.h"

namespace {

using tessaro::Cert;

testcert::Issuer edCA(const std::string& cn, const testcert::Issuer* parent = nullptr,
                      testcert::Key key = nullptr) {
  testcert::CertSpec s;
  s.subject = {{"CN", cn}};
  s.key = key ? key : testcert::ed25519Key();
  s.ca = true;
  return {testcert::issue(s, parent), s.key};
}

Cert edLeaf(const testcert::Issuer& issuer) {
  testcert::CertSpec s;
  s.subject = {{"CN", "leaf.example"}};
  s.key = testcert::ed25519Key();
  s.dns = {"leaf.example"};
  return testcert::issue(s, &issuer);
}

tessaro::Store storeWith(const std::vector<Cert>& roots) {
  tessaro::Store s;
  s.Family = "linux";
  s.Version = "mozilla";
  for (const Cert& c : roots) {
    s.byFP[c->fingerprint()] = s.Roots.size();
    s.Roots.push_back({c->subjectCN(), c->fingerprint(), c->serialHex(), "trusted", "", "", ""});
  }
  return s;
}

// One file with many certificates: each is read once, none is lost.
TEST(BoundedWork, PemFileWithManyCertificatesIsReadInOnePass) {
  auto root = edCA("Many Root");
  std::string one = testcert::pem(root.cert);
  constexpr size_t kCount = 5000;
  std::string file;
  file.reserve(one.size() * kCount);
  for (size_t i = 0; i < kCount; i++) file += one;
  auto certs = tessaro::parseCerts(tessaro::ByteView((const uint8_t*)file.data(), file.size()));
  ASSERT_EQ(certs.size(), kCount);
  EXPECT_EQ(certs.back()->fingerprint(), root.cert->fingerprint());

  // The same as a DER sequence.
  tessaro::Bytes der;
  for (size_t i = 0; i < kCount; i++) der.insert(der.end(), root.cert->der().begin(), root.cert->der().end());
  EXPECT_EQ(tessaro::parseCerts(der).size(), kCount);
}

// Many intermediates under the leaf issuer's name, all valid: one path each,
// no more (the pool is scanned, not combined).
TEST(BoundedWork, PoolSharingOneSubjectGivesOnePathPerCertificate) {
  auto root = edCA("Shared Root");
  auto key = testcert::ed25519Key();
  constexpr size_t kCount = 300;
  std::vector<Cert> pool;
  testcert::Issuer first;
  for (size_t i = 0; i < kCount; i++) {
    testcert::CertSpec s;
    s.subject = {{"CN", "Shared Intermediate"}};
    s.key = key;
    s.ca = true;
    s.serialHex = std::to_string(1000 + i);
    pool.push_back(testcert::issue(s, &root));
    if (i == 0) first = {pool.back(), key};
  }
  // Decoys: the same name with keys that did not sign the leaf.
  for (size_t i = 0; i < 50; i++) pool.push_back(edCA("Shared Intermediate", &root).cert);
  pool.push_back(root.cert);
  Cert leaf = edLeaf(first);
  auto found = tessaro::paths(leaf, pool, storeWith({root.cert}));
  EXPECT_EQ(found.size(), kCount);
  for (const auto& p : found) EXPECT_EQ(p.size(), 3u);
}

// A store file with very many roots loads, and lookups stay indexed.
void loadManyRoots(size_t kRoots) {
  std::string json = "{\"os\":\"linux\",\"roots\":[";
  for (size_t i = 0; i < kRoots; i++) {
    char fp[65];
    snprintf(fp, sizeof fp, "%064zX", i);
    json += std::string(i ? "," : "") + "{\"name\":\"Root " + std::to_string(i) + "\",\"sha256\":\"" + fp +
            "\",\"status\":\"trusted\"}";
  }
  json += "]}";
  auto data = tessaro::RootData::fromFiles({{"VERSION", "1"}, {"stores/linux/mozilla.json", json}});
  ASSERT_EQ(data.stores().size(), 1u);
  const auto& s = data.stores()[0];
  EXPECT_EQ(s.Roots.size(), kRoots);
  EXPECT_EQ(s.byFP.size(), kRoots);
}

TEST(BoundedWork, StoreFileWithManyRootsLoads) { loadManyRoots(100000); }
// A million roots (about 150 MB of JSON): run by hand for the figures.
TEST(BoundedWork, DISABLED_StoreFileWithAMillionRoots) { loadManyRoots(1000000); }

}  // namespace

namespace {

// Two names that issue each other with several keys each: every path through
// them alternates names, and the number of such paths grows with the keys to
// the power of the path length. Leaf issued by "Loop A" with key a[0]; store
// root R issued every "Loop A" key.
struct CrossSigned {
  std::vector<Cert> pool;
  Cert leaf;
  tessaro::Store store;
};

CrossSigned crossSigned(size_t keys) {
  CrossSigned out;
  auto root = edCA("Loop Root");
  std::vector<testcert::Key> a, b;
  for (size_t i = 0; i < keys; i++) a.push_back(testcert::ed25519Key()), b.push_back(testcert::ed25519Key());
  auto holder = [](const std::string& cn, const testcert::Key& k) {
    testcert::CertSpec s;
    s.subject = {{"CN", cn}};
    s.key = k;
    s.ca = true;
    return testcert::Issuer{testcert::issue(s), k};
  };
  auto cert = [](const std::string& cn, const testcert::Key& k, const testcert::Issuer& by) {
    testcert::CertSpec s;
    s.subject = {{"CN", cn}};
    s.key = k;
    s.ca = true;
    return testcert::issue(s, &by);
  };
  // The short way out first: the depth-first search meets it before the budget runs out.
  for (size_t i = 0; i < keys; i++) out.pool.push_back(cert("Loop A", a[i], root));
  for (size_t i = 0; i < keys; i++)
    for (size_t j = 0; j < keys; j++) {
      out.pool.push_back(cert("Loop A", a[i], holder("Loop B", b[j])));
      out.pool.push_back(cert("Loop B", b[i], holder("Loop A", a[j])));
    }
  out.pool.push_back(root.cert);
  out.leaf = edLeaf(holder("Loop A", a[0]));
  out.store = storeWith({root.cert});
  return out;
}

// With twelve keys per name the search space holds millions of paths; the
// link budget of the path search keeps what one store evaluation finds (and
// so everything built from it) in the low thousands.
TEST(BoundedWork, CrossSignedNamesStayWithinTheLinkBudget) {
  auto cs = crossSigned(12);
  auto found = tessaro::paths(cs.leaf, cs.pool, cs.store);
  EXPECT_GT(found.size(), 0u);
  EXPECT_LE(found.size(), 4096u);
  for (const auto& p : found) EXPECT_LE(p.size(), tessaro::kMaxPathLength);
  auto v = tessaro::verifyOn(cs.leaf, cs.pool, cs.store, testcert::now(), "en");
  EXPECT_EQ(v.Paths.size(), found.size());
}

}  // namespace
