#include "common/strings.h"

#include <gtest/gtest.h>

using namespace tessaro::strings;

TEST(Strings, Trims) {
  struct Case {
    std::string in, all, blanks;
  } cases[] = {
      {"", "", ""},
      {" \t ", "", ""},
      {"  a b  ", "a b", "a b"},
      {"\tx\r\n", "x", "x\r\n"},
      {"\v\fy\f", "y", "\v\fy\f"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim(c.in), c.all) << c.in;
    EXPECT_EQ(trimView(c.in), c.all) << c.in;
    EXPECT_EQ(trimBlanks(c.in), c.blanks) << c.in;
  }
}

TEST(Strings, JoinCaseAndSuffix) {
  EXPECT_EQ(join({}, ", "), "");
  EXPECT_EQ(join({"a"}, ", "), "a");
  EXPECT_EQ(join({"a", "", "c"}, ", "), "a, , c");
  EXPECT_EQ(lower("MiXeD-1\xC3\x89"), "mixed-1\xC3\x89");
  EXPECT_EQ(upper("MiXeD-1\xC3\xA9"), "MIXED-1\xC3\xA9");
  EXPECT_TRUE(endsWith("roots.json.gz", ".gz"));
  EXPECT_TRUE(endsWith("x", ""));
  EXPECT_FALSE(endsWith("gz", ".gz"));
}

TEST(Strings, LowerInitialKeepsAcronyms) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""}, {"C", "c"}, {"Connection refused", "connection refused"}, {"WSAECONNREFUSED", "WSAECONNREFUSED"},
      {"already lower", "already lower"},
  };
  for (const auto& c : cases) EXPECT_EQ(lowerInitial(c.in), c.out) << c.in;
}
