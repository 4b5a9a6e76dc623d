#include <gtest/gtest.h>

#include "analysis/analyse.h"
#include "messages/messages.h"

using namespace tessaro;

namespace {

// One coverage row per character: 'y' trusted, 'a' ask, 'n' not trusted
// (as `real` reads them), labelled "<Prefix> <index>".
std::vector<Coverage> rows(const std::string& family, const std::string& prefix, const std::string& marks) {
  std::vector<Coverage> out;
  for (size_t i = 0; i < marks.size(); i++) {
    Coverage c;
    c.Family = family;
    c.Label = prefix + " " + std::to_string(i);
    std::string v = marks[i] == 'y' ? "trusted" : marks[i] == 'a' ? "ask" : "not-trusted";
    c.Full = c.Served = v;
    out.push_back(c);
  }
  return out;
}

}  // namespace

TEST(Summarise, RulesTable) {
  struct Case {
    std::string marks, state, text;
  } cases[] = {
      {"y", "all", "yes (current list)"},
      {"n", "none", "no (current list)"},
      {"a", "none", "no (current list)"},
      {"yyyy", "all", "every version included"},
      {"nnnn", "none", "no version"},
      {"nnyyy", "some", "from A 2 on"},
      {"yyyynn", "some", "up to A 3 (not from A 4)"},
      {"nnnyynnn", "some", "from A 3 to A 4 (not from A 5)"},
      {"ynynn", "some", "only A 0, A 2"},
      {"yyny", "some", "from A 3 on"},  // covered versions before a gap are not mentioned
      {"ynyy", "some", "from A 2 on"},
      {"yynyyn", "some", "only A 0, A 1, A 3, A 4"},
      {"nyan", "some", "from A 1 to A 1 (not from A 2)"},
  };
  for (auto& c : cases) {
    auto s = summarise(rows("android", "A", c.marks), "en");
    ASSERT_EQ(s.size(), 1u) << c.marks;
    EXPECT_EQ(s[0].State, c.state) << c.marks;
    EXPECT_EQ(s[0].Text, c.text) << c.marks;
    EXPECT_EQ(tr("en", s[0].key), s[0].Text) << c.marks;
    EXPECT_EQ(s[0].Name, "Android");
  }
}

TEST(Summarise, FamiliesInFixedOrderJudgedByReal) {
  std::vector<Coverage> cov;
  for (auto& r : rows("routeros", "RouterOS", "ny")) cov.push_back(r);
  auto apple = rows("apple", "iOS", "nn");
  apple[1].Full = "trusted";  // online only: counts for apple
  for (auto& r : apple) cov.push_back(r);
  auto android = rows("android", "Android", "nn");
  android[1].Full = "trusted";  // online only: does not count for android
  for (auto& r : android) cov.push_back(r);
  for (auto& r : rows("solaris", "S", "y")) cov.push_back(r);
  auto s = summarise(cov, "en");
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].Family, "android");
  EXPECT_EQ(s[0].Text, "no version");
  EXPECT_EQ(s[1].Name, "iOS / macOS");
  EXPECT_EQ(s[1].Text, "from iOS 1 on");
  EXPECT_EQ(s[2].Name, "RouterOS");
  EXPECT_TRUE(summarise({}, "en").empty());
}

TEST(Summarise, ItalianTextsSameLabelsAndNames) {
  auto s = summarise(rows("windows", "Windows", "y"), "it");
  EXPECT_EQ(s.at(0).Text, tr("it", "fam_current_yes"));
  EXPECT_EQ(s[0].Name, "Windows");
  s = summarise(rows("android", "Android", "nyyn"), "it");
  EXPECT_EQ(s.at(0).Text, tr("it", "fam_range", {std::string("Android 1"), std::string("Android 2"),
                                                 std::string("Android 3")}));
  EXPECT_EQ(s[0].key.key, "fam_range");
  EXPECT_EQ(tr("en", s[0].key), "from Android 1 to Android 2 (not from Android 3)");
}
