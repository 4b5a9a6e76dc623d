#include <gtest/gtest.h>

#include "store/store_fixture.h"
#include "support/certgen.h"
#include "verify/verify.h"

using namespace tessaro;
using testcert::Issuer;

namespace {

Store storeListing(const std::vector<Cert>& roots) {
  fixture::StoreFile f{"stores/t/s.json", "linux", {}};
  for (auto& r : roots) f.roots.push_back(fixture::Entry{r});
  return fixture::rootData({f}, {}).stores().at(0);
}

std::vector<std::vector<std::string>> names(const std::vector<std::vector<Cert>>& ps) {
  std::vector<std::vector<std::string>> out;
  for (auto& p : ps) {
    out.emplace_back();
    for (auto& c : p) out.back().push_back(name(*c));
  }
  return out;
}

Issuer caWith(const std::string& cn, const Issuer* parent, testcert::Key key) {
  testcert::CertSpec s;
  s.subject = {{"CN", cn}};
  s.key = key;
  s.ca = true;
  return Issuer{testcert::issue(s, parent), key};
}

}  // namespace

TEST(CheckSig, AlgorithmsTable) {
  struct Case {
    const char* what;
    testcert::Key issuerKey;
    std::string digest;
    bool pss;
    int salt;
    bool ok;
  } cases[] = {
      {"RSA SHA-1", testcert::rsaKey(2048), "SHA1", false, -1, true},
      {"RSA SHA-256", testcert::rsaKey(2048), "SHA256", false, -1, true},
      {"RSA SHA-384", testcert::rsaKey(2048), "SHA384", false, -1, true},
      {"RSA SHA-512", testcert::rsaKey(2048), "SHA512", false, -1, true},
      {"RSA MD5", testcert::rsaKey(2048), "MD5", false, -1, false},
      {"PSS SHA-256", testcert::rsaKey(2048), "SHA256", true, -1, true},
      {"PSS SHA-512", testcert::rsaKey(2048), "SHA512", true, -1, true},
      {"PSS SHA-256 salt 20", testcert::rsaKey(2048), "SHA256", true, 20, false},
      {"ECDSA P-256 SHA-256", testcert::ecKey("P-256"), "SHA256", false, -1, true},
      {"ECDSA P-384 SHA-384", testcert::ecKey("P-384"), "SHA384", false, -1, true},
      {"ECDSA P-256 SHA-1", testcert::ecKey("P-256"), "SHA1", false, -1, true},
      {"Ed25519", testcert::ed25519Key(), "SHA256", false, -1, true},
  };
  for (auto& c : cases) {
    Issuer ca = caWith(std::string("CA ") + c.what, nullptr, c.issuerKey);
    testcert::CertSpec s;
    s.subject = {{"CN", "child"}};
    s.key = testcert::ecKey("P-256");
    s.digest = c.digest;
    s.pss = c.pss;
    s.pssSalt = c.salt;
    Cert child = testcert::issue(s, &ca);
    EXPECT_EQ(checkSig(*child, *ca.cert), c.ok) << c.what;
    Issuer stranger = caWith(std::string("CA ") + c.what, nullptr,
                             c.issuerKey == testcert::rsaKey(2048) ? testcert::rsaKey(1024) : testcert::ecKey());
    EXPECT_FALSE(checkSig(*child, *stranger.cert)) << c.what << " with another key";
  }
  // An Ed25519 signature never verifies under an RSA key, nor ECDSA under Ed25519.
  Issuer ed = caWith("Ed CA", nullptr, testcert::ed25519Key());
  Issuer ec = caWith("Ed CA", nullptr, testcert::ecKey());
  Cert byEd = testcert::makeLeaf("a.test", ed);
  Cert byEc = testcert::makeLeaf("a.test", ec);
  EXPECT_FALSE(checkSig(*byEd, *ec.cert));
  EXPECT_FALSE(checkSig(*byEc, *ed.cert));
}

TEST(Paths, LeafListedItselfGivesOneCertificatePath) {
  Issuer root = testcert::makeCA("Root");
  Cert leaf = testcert::makeLeaf("a.test", root);
  Store s = storeListing({leaf, root.cert});
  EXPECT_EQ(names(paths(leaf, {root.cert}, s)), (std::vector<std::vector<std::string>>{{"a.test"}}));
}

// Deep private hierarchies (six and nine intermediates, as `openssl verify`
// accepts them) are followed up to the length limit, and not one step past it.
TEST(Paths, DeepChainsUpToTheLengthLimit) {
  const int limitMids = (int)kMaxPathLength - 2;  // leaf and root take two places
  for (int mids : {5, 6, 9, limitMids, limitMids + 1}) {
    Issuer root = testcert::makeCA("Root");
    std::vector<Issuer> chain{root};
    std::vector<Cert> pool{root.cert};
    for (int i = 0; i < mids; i++) {
      chain.push_back(testcert::makeCA("Mid " + std::to_string(i), &chain.back()));
      pool.insert(pool.begin(), chain.back().cert);
    }
    Cert leaf = testcert::makeLeaf("a.test", chain.back());
    Store s = storeListing({root.cert});
    auto found = paths(leaf, pool, s);
    if (mids <= limitMids) {
      ASSERT_EQ(found.size(), 1u) << mids;
      EXPECT_EQ(found[0].size(), (size_t)mids + 2);
      EXPECT_EQ(name(*found[0].back()), "Root");
    } else {
      EXPECT_TRUE(found.empty()) << "a certificate past the limit is never reached";
    }
  }
}

TEST(Paths, CrossSignedCAGivesTwoPathsNeverBoth) {
  Issuer oldRoot = testcert::makeCA("Old Root");
  Issuer newRoot = testcert::makeCA("New Root");
  // The same CA name and key, once self-signed and once signed by the old root.
  Cert newByOld = testcert::crossSign(newRoot, oldRoot);
  Issuer mid = testcert::makeCA("Mid", &newRoot);
  Cert leaf = testcert::makeLeaf("a.test", mid);
  Store s = storeListing({oldRoot.cert, newRoot.cert});
  auto found = names(paths(leaf, {mid.cert, newByOld, newRoot.cert, oldRoot.cert}, s));
  EXPECT_EQ(found, (std::vector<std::vector<std::string>>{{"a.test", "Mid", "New Root", "Old Root"},
                                                         {"a.test", "Mid", "New Root"}}));
  // Only the old root listed: the self-signed copy cannot lead on to it.
  Store onlyOld = storeListing({oldRoot.cert});
  auto viaOld = paths(leaf, {mid.cert, newRoot.cert, newByOld, oldRoot.cert}, onlyOld);
  ASSERT_EQ(viaOld.size(), 1u);
  EXPECT_EQ(viaOld[0][2]->fingerprint(), newByOld->fingerprint());
}

TEST(Paths, RootInServedChainAndPoolGivesTwoEqualPaths) {
  Issuer root = testcert::makeCA("Root");
  Issuer mid = testcert::makeCA("Mid", &root);
  Cert leaf = testcert::makeLeaf("a.test", mid);
  Store s = storeListing({root.cert});
  RootData data = fixture::rootData({{"stores/t/s.json", "linux", {fixture::Entry{root.cert}}}}, {root.cert});
  const Store& loaded = data.stores().at(0);
  auto found = paths(leaf, CandidatePool{{mid.cert, root.cert}}, loaded);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].back()->fingerprint(), found[1].back()->fingerprint());
  EXPECT_NE(found[0].back().get(), found[1].back().get()) << "once through each copy";
  // The pool form and the plain list give the same result.
  EXPECT_EQ(names(found), names(paths(leaf, {mid.cert, root.cert, data.pool().all()[0]}, loaded)));
}

TEST(Paths, NamesCompareByExactBytes) {
  auto key = testcert::ecKey();
  // CN=Test CA as UTF8String and as PrintableString: equal text, different bytes.
  Bytes utf8 = {0x30, 0x12, 0x31, 0x10, 0x30, 0x0e, 0x06, 0x03, 0x55, 0x04, 0x03, 0x0c, 0x07,
                'T',  'e',  's',  't',  ' ',  'C',  'A'};
  Bytes printable = utf8;
  printable[11] = 0x13;
  testcert::CertSpec ca;
  ca.subjectDER = utf8;
  ca.key = key;
  ca.ca = true;
  Issuer utf8CA{testcert::issue(ca), key};
  ca.subjectDER = printable;
  Cert printableCA = testcert::issue(ca);
  ca.subjectDER = {};
  ca.subject = {{"CN", "test ca"}};
  Cert lowerCA = testcert::issue(ca);
  Cert leaf = testcert::makeLeaf("a.test", utf8CA);
  Store s = storeListing({printableCA, lowerCA, utf8CA.cert});
  auto found = paths(leaf, {printableCA, lowerCA, utf8CA.cert}, s);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0][1]->fingerprint(), utf8CA.cert->fingerprint());
}

TEST(Paths, StopsAtListedIntermediate) {
  Issuer root = testcert::makeCA("Root");
  Issuer mid = testcert::makeCA("Mid", &root);
  Cert leaf = testcert::makeLeaf("a.test", mid);
  Store s = storeListing({mid.cert, root.cert});
  EXPECT_EQ(names(paths(leaf, {mid.cert, root.cert}, s)),
            (std::vector<std::vector<std::string>>{{"a.test", "Mid"}}));
}

TEST(Paths, KeyRolloverClimbsPastTheSelfIssuedCertificate) {
  // "X" self-issued under the new key, signed by the old key's root "X".
  auto oldKey = testcert::ecKey(), newKey = testcert::ecKey();
  Issuer oldRoot = caWith("X", nullptr, oldKey);
  testcert::CertSpec s;
  s.subject = {{"CN", "X"}};
  s.key = newKey;
  s.ca = true;
  Cert rollover = testcert::issue(s, &oldRoot);
  ASSERT_TRUE(rollover->selfIssued());
  Cert leaf = testcert::makeLeaf("a.test", Issuer{rollover, newKey});
  Store st = storeListing({oldRoot.cert});
  EXPECT_EQ(names(paths(leaf, {rollover, oldRoot.cert}, st)),
            (std::vector<std::vector<std::string>>{{"a.test", "X", "X"}}));
  // The self-issued certificate as the leaf is searched onward too.
  EXPECT_EQ(names(paths(rollover, {oldRoot.cert}, st)), (std::vector<std::vector<std::string>>{{"X", "X"}}));
}

TEST(Paths, SHA1LinkedMD5Never) {
  Issuer root = caWith("Root", nullptr, testcert::rsaKey(2048));
  Store st = storeListing({root.cert});
  for (auto [digest, linked] : {std::pair{"SHA1", true}, std::pair{"MD5", false}}) {
    testcert::CertSpec s;
    s.subject = {{"CN", "leaf"}};
    s.digest = digest;
    Cert leaf = testcert::issue(s, &root);
    EXPECT_EQ(paths(leaf, {root.cert}, st).size(), linked ? 1u : 0u) << digest;
  }
}

TEST(Paths, CrossIssuingNamesStayWithinTheLinkBudget) {
  // "Loop A" and "Loop B" issue each other under several keys: an exhaustive
  // search would grow with keys^6. The search stops after a fixed number of links.
  constexpr size_t keys = 6;
  auto holder = [](const std::string& cn, const testcert::Key& k) {
    testcert::CertSpec s;
    s.subject = {{"CN", cn}};
    s.key = k;
    s.ca = true;
    return Issuer{testcert::issue(s), k};
  };
  auto signedBy = [](const std::string& cn, const testcert::Key& k, const Issuer& by) {
    testcert::CertSpec s;
    s.subject = {{"CN", cn}};
    s.key = k;
    s.ca = true;
    return testcert::issue(s, &by);
  };
  Issuer root = caWith("Loop Root", nullptr, testcert::ed25519Key());
  std::vector<testcert::Key> a, b;
  for (size_t i = 0; i < keys; i++) a.push_back(testcert::ed25519Key()), b.push_back(testcert::ed25519Key());
  std::vector<Cert> pool;
  for (size_t i = 0; i < keys; i++)
    for (size_t j = 0; j < keys; j++) {
      pool.push_back(signedBy("Loop A", a[i], holder("Loop B", b[j])));
      pool.push_back(signedBy("Loop B", b[i], holder("Loop A", a[j])));
    }
  for (size_t i = 0; i < keys; i++) pool.push_back(signedBy("Loop A", a[i], root));
  pool.push_back(root.cert);
  Cert leaf = testcert::makeLeaf("leaf.test", holder("Loop A", a[0]));
  Store st = storeListing({root.cert});
  auto found = paths(leaf, pool, st);
  EXPECT_LE(found.size(), 4096u);
  for (auto& p : found) {
    EXPECT_LE(p.size(), kMaxPathLength);
    EXPECT_EQ(p.back()->fingerprint(), root.cert->fingerprint());
  }
  // The budget belongs to one search: an ordinary chain in the same process is unaffected.
  Issuer mid = testcert::makeCA("Mid", &root);
  EXPECT_EQ(paths(testcert::makeLeaf("ok.test", mid), {mid.cert, root.cert}, st).size(), 1u);
}

TEST(Paths, AConstraintFailureEndsItsBranchAfterOnePath) {
  // "Mid" exists twice with one key: as a CA, and as a certificate that is no CA.
  // Above it the root exists twice (same subject and key), both listed.
  Issuer root = testcert::makeCA("Root");
  testcert::CertSpec copy;
  copy.subjectDER.assign(root.cert->subject().begin(), root.cert->subject().end());
  copy.key = root.key;
  copy.ca = true;
  Cert rootCopy = testcert::issue(copy);
  auto midKey = testcert::ecKey();
  testcert::CertSpec m;
  m.subject = {{"CN", "Mid"}};
  m.key = midKey;
  Cert notCA = testcert::issue(m, &root);
  m.ca = true;
  Cert goodMid = testcert::issue(m, &root);
  Cert leaf = testcert::makeLeaf("a.test", Issuer{goodMid, midKey});
  Store s = storeListing({root.cert, rootCopy});
  auto found = paths(leaf, {notCA, goodMid, root.cert, rootCopy}, s);
  ASSERT_EQ(found.size(), 3u) << "one path through the failing certificate, two through the sound one";
  EXPECT_EQ(found[0][1], notCA);
  EXPECT_FALSE(chainProblems(found[0], true).empty());
  EXPECT_EQ(found[1][1], goodMid);
  EXPECT_EQ(found[2][1], goodMid);
  EXPECT_TRUE(chainProblems(found[1], true).empty());
}
