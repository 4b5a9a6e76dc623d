// Key sizes and signature hashes per family and release: one row per chain,
// the stores that refuse it and the reason they give.
#include "verify/rule_table.h"

using namespace ruletable;

namespace {

// Each store of `got` refuses the chain with the row's reason, or trusts it.
void expectRow(const Row& row, const std::map<std::string, std::vector<std::string>>& got) {
  for (auto& [store, keys] : got) {
    auto want = row.refusedBy.find(store);
    if (want == row.refusedBy.end()) {
      EXPECT_TRUE(keys.empty()) << row.what << " on " << store << ": " << (keys.empty() ? "" : keys[0]);
      continue;
    }
    EXPECT_NE(std::find(keys.begin(), keys.end(), want->second), keys.end())
        << row.what << " on " << store << ": wants " << want->second << (keys.empty() ? "" : ", has " + keys[0]);
  }
}

}  // namespace

TEST(StrengthRules, OneRowPerChainWithTheStoresThatRefuseIt) {
  for (auto& row : strengthRows()) {
    auto got = judge(make(row.tweaks));
    ASSERT_EQ(got.size(), kStores.size()) << row.what;
    expectRow(row, got);
  }
}

TEST(StrengthRules, TheReasonNamesTheCertificateTheKeyAndTheFloor) {
  Chain c = make(Tweaks{.leaf = [](CertSpec& l) { l.key = testcert::ecKey("P-192"); }});
  RootData data = fixture::rootData({{"stores/linux/current.json", "linux", {fixture::Entry{c.root}}}}, {c.root});
  StoreVerdict v = verifyOn(c.leaf, CandidatePool{c.mids}, data.stores()[0], testcert::now(), "en");
  ASSERT_TRUE(v.best);
  EXPECT_EQ(v.Paths[*v.best].Problems,
            std::vector<std::string>{"the key of www.example.test (ECDSA P-192) is below the 224 bits this system accepts"});
}

TEST(FormRules, OneRowPerChainWithTheStoresThatRefuseIt) {
  for (auto& row : formRows()) {
    auto got = judge(make(row.tweaks), kFormStores, true);
    ASSERT_EQ(got.size(), kFormStores.size() + 1) << row.what;
    expectRow(row, got);
  }
}

// An expired root asked about itself: Android takes its anchors without
// their dates (as it does under a chain), every other family refuses it.
TEST(FormRules, AnExpiredRootAsTargetIsTrustedWhereItsChainsAre) {
  CertSpec r = caSpec("Old Root");
  r.notBefore = testcert::now() - testcert::days(4000);
  r.notAfter = testcert::now() - testcert::days(10);
  Issuer root{testcert::issue(r), r.key};
  CertSpec l = leafSpec();
  l.notBefore = testcert::now() - testcert::days(20);
  Cert leaf = testcert::issue(l, &root);
  RootData data = fixture::rootData({{"stores/android/android-16.json", "android", {fixture::Entry{root.cert}}},
                                     {"stores/linux/debian-12.json", "linux", {fixture::Entry{root.cert}}},
                                     {"stores/windows/current.json", "windows", {fixture::Entry{root.cert}}}},
                                    {root.cert});
  for (const Store& s : data.stores()) {
    StoreVerdict asRoot = verifyOn(root.cert, CandidatePool{}, s, testcert::now(), "en");
    StoreVerdict under = verifyOn(leaf, CandidatePool{}, s, testcert::now(), "en");
    EXPECT_EQ(asRoot.Verdict, s.Family == "android" ? "trusted" : "not-trusted") << s.Version;
    EXPECT_EQ(asRoot.Verdict, under.Verdict) << s.Version;
  }
}
