#include "store/families.h"

#include <gtest/gtest.h>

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
