// What the family facts promise their readers: lookups that agree with the
// list, a display order, the current list beside releases, and the few
// facts the reports print (who downloads intermediates, the RouterOS grid).
#include "store/families.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

using namespace tessaro;

TEST(Families, EveryFamilyIsFoundByItsNameAndRanksByItsPlace) {
  auto all = families();
  ASSERT_FALSE(all.empty());
  for (size_t i = 0; i < all.size(); i++) {
    const std::string name = all[i].name;
    ASSERT_EQ(familyFacts(name), &all[i]) << name;
    EXPECT_EQ(familyRank(name), (int)i) << name;
    EXPECT_EQ(downloadsIntermediates(name), all[i].downloadsIntermediates) << name;
    EXPECT_EQ(ownSection(name), all[i].ownSection) << name;
  }
}

TEST(Families, AnUnknownFamilyHasNoFacts) {
  EXPECT_EQ(familyFacts("plan9"), nullptr);
  EXPECT_EQ(familyRank("plan9"), 0);
  EXPECT_FALSE(downloadsIntermediates("plan9"));
  EXPECT_FALSE(ownSection("plan9"));
  EXPECT_FALSE(isCurrentList("plan9", "current"));
}

TEST(Families, SortingByRankGivesTheDisplayOrder) {
  std::vector<std::string> names = {"own", "linux", "apple", "routeros", "windows", "android"};
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return familyRank(a) < familyRank(b); });
  std::vector<std::string> order;
  for (const auto& f : families()) order.push_back(f.name);
  EXPECT_EQ(names, order);
  EXPECT_EQ(order.front(), "android") << "the reports open with Android";
}

TEST(Families, TheCurrentListIsNamedOnlyBesideReleases) {
  for (const auto& f : families()) {
    // Releases and their current list come together, and a family of one list has neither.
    EXPECT_EQ(f.currentList == nullptr, f.releasePrefix == nullptr) << f.name;
    EXPECT_EQ(f.currentList == nullptr, f.currentListName == nullptr) << f.name;
    if (f.oneList) {
      EXPECT_EQ(f.currentList, nullptr) << f.name;
    }
    if (!f.currentList) {
      EXPECT_FALSE(isCurrentList(f.name, "current")) << f.name;
      continue;
    }
    EXPECT_TRUE(isCurrentList(f.name, f.currentList)) << f.name;
    EXPECT_FALSE(isCurrentList(f.name, std::string(f.releasePrefix) + "12")) << f.name << ": a release";
  }
  EXPECT_TRUE(isCurrentList("linux", "current"));
  EXPECT_FALSE(isCurrentList("windows", "current")) << "Windows has one list and no releases";
}

TEST(Families, PartNamesAreNeitherRepeatedNorFamilies) {
  std::set<std::string> seen;
  for (const auto& f : families())
    for (const char* part : f.parts) {
      EXPECT_TRUE(seen.insert(part).second) << part;
      EXPECT_EQ(familyFacts(part), nullptr) << part << " would hide a family for -require";
    }
  EXPECT_TRUE(seen.count("ios") && seen.count("macos")) << "-require takes iOS and macOS apart";
}

// The captive-portal text says that Apple and Windows download a missing
// intermediate; RouterOS has its grid, and the store-less release is one of its versions.
TEST(Families, FactsTheReportsPrint) {
  std::vector<std::string> downloading, ownGrid;
  for (const auto& f : families()) {
    if (f.downloadsIntermediates) downloading.push_back(f.name);
    if (f.ownSection) ownGrid.push_back(f.name);
  }
  EXPECT_EQ(downloading, (std::vector<std::string>{"apple", "windows"}));
  EXPECT_EQ(ownGrid, (std::vector<std::string>{"routeros"}));
  EXPECT_EQ(std::string(kRouterOSWithoutStore).rfind("7.", 0), 0u);
}

TEST(Families, MacOnlyVersionsStandBesideAnIOSRelease) {
  int64_t last = 0;
  for (const auto& v : macOnlyVersions()) {
    EXPECT_GE(v.iosMajor, last) << v.version << ": in release order";
    last = v.iosMajor;
    std::string label = v.label;
    EXPECT_TRUE(label.rfind("OS X ", 0) == 0 || label.rfind("macOS ", 0) == 0) << v.version << ": a Mac label";
  }
}
