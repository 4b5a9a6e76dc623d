// -require on server targets counts the combined verdict: trusted and connects.
#include "analysis/require.h"

#include <gtest/gtest.h>

using namespace tessaro;

TEST(Require, ServerTargetsNeedTheHandshakeToo) {
  Analysis a;
  a.Source = "server";
  auto add = [&](const std::string& version, const std::string& connects, noteKey why) {
    Coverage c;
    c.Family = "android";
    c.Version = "android-" + version;
    c.Label = "Android " + version;
    c.Full = c.Served = "trusted";
    c.Connects = connects;
    c.connectKey = std::move(why);
    a.Coverage.push_back(c);
  };
  add("7.0", "no", {"connect_only", {std::string("TLS 1.3"), std::string("TLS 1.2")}});
  add("10", "unknown", {"connect_unknown_suites", {}});
  add("11", "yes", {"connect_ok_version", {std::string("TLS 1.3")}});

  struct Case {
    const char* spec;
    bool holds;
    const char* failure;
  } cases[] = {
      {"android>=7", false,
       "require android>=7: Android 7.0 trusted, but cannot connect: TLS 1.3 only, this system stops at TLS 1.2"},
      {"android>=10", true, nullptr},  // not known is no proof of failure
  };
  for (const auto& c : cases) {
    auto items = parseRequire(c.spec);
    ASSERT_TRUE(items.ok()) << c.spec;
    std::vector<std::string> failures;
    auto r = judgeRequire(items.value, a, failures);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].Holds, c.holds) << c.spec;
    if (c.failure) {
      ASSERT_EQ(failures.size(), 1u) << c.spec;
      EXPECT_EQ(failures[0], c.failure);
      EXPECT_EQ(r[0].Failing, std::vector<std::string>{"Android 7.0"});
    } else {
      EXPECT_TRUE(failures.empty()) << failures.front();
    }
  }
}
