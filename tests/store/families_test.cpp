#include "store/families.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tessaro;

TEST(Families, RankAndDownloads) {
  struct Case {
    std::string family;
    int rank;
    bool downloads;
  } cases[] = {
      {"android", 0, false}, {"apple", 1, true},     {"windows", 2, true}, {"linux", 3, false},
      {"routeros", 4, false}, {"own", 5, false},     {"plan9", 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(familyRank(c.family), c.rank) << c.family;
    EXPECT_EQ(downloadsIntermediates(c.family), c.downloads) << c.family;
  }
  EXPECT_EQ(familyFacts("plan9"), nullptr);
  EXPECT_STREQ(familyFacts("apple")->display, "iOS / macOS");
}

TEST(Families, OneListOwnSectionAndParts) {
  struct Case {
    std::string family;
    bool oneList, ownSection;
    std::vector<std::string> parts;
  } cases[] = {
      {"android", false, false, {}}, {"apple", false, false, {"ios", "macos"}}, {"windows", true, false, {}},
      {"linux", false, false, {}},   {"routeros", false, true, {}},             {"own", true, false, {}},
  };
  for (const auto& c : cases) {
    const FamilyFacts* f = familyFacts(c.family);
    ASSERT_NE(f, nullptr) << c.family;
    EXPECT_EQ(f->oneList, c.oneList) << c.family;
    EXPECT_EQ(ownSection(c.family), c.ownSection) << c.family;
    EXPECT_EQ(std::vector<std::string>(f->parts.begin(), f->parts.end()), c.parts) << c.family;
  }
  EXPECT_FALSE(ownSection("plan9"));
}

TEST(Families, CurrentListBesideReleases) {
  EXPECT_TRUE(isCurrentList("linux", "current"));
  EXPECT_FALSE(isCurrentList("linux", "debian-12"));
  EXPECT_FALSE(isCurrentList("windows", "current")) << "Windows has one list and no releases";
  EXPECT_FALSE(isCurrentList("plan9", "current"));
  EXPECT_STREQ(familyFacts("linux")->releasePrefix, "debian-");
}
