// The -require gate on hand-made coverage rows: which stores an item names,
// the line a failing item prints, and on server targets the combined
// verdict (trusted and connects).
#include "analysis/require.h"

#include <gtest/gtest.h>

#include "report/fixture.h"

using namespace tessaro;

TEST(Require, ServerTargetsNeedTheHandshakeToo) {
  Analysis a;
  a.Source = "server";
  auto add = [&](const std::string& version, const std::string& connects, NoteKey why) {
    Coverage c;
    c.Family = "android";
    c.Version = "android-" + version;
    c.Label = "Android " + version;
    c.OnlineVerdict = c.ServedVerdict = "trusted";
    c.Connects = connects;
    c.connectKey = std::move(why);
    a.Coverage.push_back(c);
  };
  add("7.0", "no", {"connect_only", {std::string("TLS 1.3"), std::string("TLS 1.2")}});
  add("10", "unknown", {"connect_unknown_suites", {}});
  add("11", "yes", {"connect_ok_version", {std::string("TLS 1.3")}});

  struct Case {
    const char* gate;
    bool holds;
    const char* failure;
  } cases[] = {
      {"android>=7", false,
       "require android>=7: Android 7.0 trusted, but cannot connect: TLS 1.3 only, this system stops at TLS 1.2"},
      {"android>=10", true, nullptr},  // not known is no proof of failure
  };
  for (const auto& c : cases) {
    auto items = parseRequire(c.gate);
    ASSERT_TRUE(items.ok()) << c.gate;
    std::vector<std::string> failures;
    auto r = judgeRequire(items.value, a, failures);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].Holds, c.holds) << c.gate;
    if (c.failure) {
      ASSERT_EQ(failures.size(), 1u) << c.gate;
      EXPECT_EQ(failures[0], c.failure);
      EXPECT_EQ(r[0].Failing, std::vector<std::string>{"Android 7.0"});
    } else {
      EXPECT_TRUE(failures.empty()) << failures.front();
    }
  }
}

namespace {

using reportfix::row;

const std::vector<Coverage>& rows() {
  static const std::vector<Coverage> r = {
      row("android", "android-7.0", "Android 7.0", "not-trusted", "not-trusted", {"no chain reaches a root"}),  // 0
      row("android", "android-7.1.1", "Android 7.1.1", "trusted", "trusted"),  // 1
      row("android", "android-10", "Android 10", "trusted", "not-trusted"),  // 2
      row("apple", "ios11", "iOS 11", "trusted", "trusted"),  // 3
      row("apple", "macos-high-sierra", "macOS 10.13", "trusted", "trusted"),  // 4
      row("apple", "ios12-macos10.14", "iOS 12 / macOS 10.14", "ask", "ask"),  // 5
      row("apple", "ios12.1.3-macos10.14.3", "iOS 12.1.3 / macOS 10.14.3", "trusted", "trusted"),  // 6
      row("apple", "osx-mavericks", "OS X 10.9", "trusted", "trusted"),  // 7
      row("windows", "current", "Windows", "trusted", "not-trusted"),  // 8
      row("linux", "current", "Linux (Mozilla list)", "trusted", "trusted"),  // 9
      row("routeros", "7.19", "RouterOS 7.19", "trusted", "trusted"),  // 10
      row("routeros", "7.20", "RouterOS 7.20", "trusted", "trusted"),  // 11
      row("linux", "debian-11", "Debian 11", "trusted", "trusted"),  // 12
      row("linux", "debian-12", "Debian 12", "trusted", "trusted"),  // 13
      row("linux", "debian-13", "Debian 13", "not-trusted", "not-trusted", {"root gone"}),  // 14
  };
  return r;
}

std::vector<size_t> named(const std::string& gate) {
  auto items = parseRequire(gate);
  EXPECT_TRUE(items.ok()) << gate << ": " << items.error.value_or("");
  if (!items.ok() || items.value.size() != 1) return {};
  return namedStores(items.value.front(), rows());
}

}  // namespace

TEST(Require, WhichStoresAnItemNames) {
  struct Case {
    std::string gate;
    std::vector<size_t> stores;
  } cases[] = {
      {"android", {0, 1, 2}},
      {"android>=7.1.1", {1, 2}},
      {"android:7.1.1", {1, 2}},  // the spelling no shell reads as a redirection
      {"Android : 10", {2}},
      {"android>=7.1", {1, 2}},
      {"android>=8", {2}},
      {"android=7", {0}},  // 7 is 7.0
      {"android=7.1", {}},
      {"Android >= 10", {2}},
      {"apple", {3, 4, 5, 6, 7}},
      {"apple>=12", {5, 6}},
      {"ios>=12", {5, 6}},
      {"ios>=11", {3, 5, 6}},
      {"ios=12", {5}},
      {"macos>=10.13", {4, 5, 6}},
      {"macos>=10.9", {4, 5, 6, 7}},
      {"macos=10.14.3", {6}},
      {"windows", {8}},
      {"linux", {9, 12, 13, 14}},
      {"linux>=debian-12", {13, 14}},  // releases by number; the current list only by name
      {"linux>=12", {13, 14}},
      {"linux:debian-12", {13, 14}},
      {"linux:12", {13, 14}},
      {"ios:12", {5, 6}},
      {"linux=debian-12", {13}},
      {"linux=Debian-11", {12}},
      {"linux=current", {9}},
      {"linux>=debian-14", {}},
      {"routeros>=7.20", {11}},
      {"own", {}},
  };
  for (auto& c : cases) EXPECT_EQ(named(c.gate), c.stores) << c.gate;
}

TEST(Require, JudgedByRealWithOneLinePerFailingItem) {
  Analysis a;
  a.Coverage = rows();
  auto items = parseRequire("android>=7.1.1,windows,ios>=12,android,routeros>=8");
  ASSERT_TRUE(items.ok());
  std::vector<std::string> lines;
  auto got = judgeRequire(items.value, a, lines);
  ASSERT_EQ(got.size(), 5u);
  // Android counts the served chain: Android 10 trusts online only.
  EXPECT_FALSE(got[0].Holds);
  EXPECT_EQ(got[0].Failing, std::vector<std::string>{"Android 10"});
  // Windows downloads the missing intermediate itself.
  EXPECT_TRUE(got[1].Holds);
  EXPECT_TRUE(got[1].Failing.empty());
  EXPECT_FALSE(got[2].Holds);
  EXPECT_FALSE(got[3].Holds);
  EXPECT_FALSE(got[4].Holds) << "an item that names no store fails";
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "require android>=7.1.1: Android 10 not trusted: trusted only with the missing intermediate "
                       "downloaded (AIA), which this system does not do",
                       "require ios>=12: iOS 12 / macOS 10.14 asks the user",
                       "require android: Android 7.0 not trusted: no chain reaches a root (and 1 more: Android 10)",
                       "require routeros>=8: no store version matches",
                   }));
}

TEST(Require, ReleasesAndTheCurrentListOfLinux) {
  Analysis a;
  a.Coverage = rows();
  auto items = parseRequire("linux>=debian-12,linux=debian-12,linux=current");
  ASSERT_TRUE(items.ok()) << items.error.value_or("");
  std::vector<std::string> lines;
  auto got = judgeRequire(items.value, a, lines);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_FALSE(got[0].Holds);
  EXPECT_EQ(got[0].Failing, std::vector<std::string>{"Debian 13"});
  EXPECT_TRUE(got[1].Holds);
  EXPECT_TRUE(got[2].Holds);
  EXPECT_EQ(lines, std::vector<std::string>{"require linux>=debian-12: Debian 13 not trusted: root gone"});

  struct Bad {
    const char* gate;
    const char* error;
  } bad[] = {
      {"linux>=current", "current is a list, not a release: write linux=current"},
      {"linux:current", "current is a list, not a release: write linux=current"},
      {"android:", "bad version \"\" in android:"},
      {"windows:10", "windows has one current list: write it without a version"},
      {"linux>=debian-twelve", "bad version \"twelve\" in linux>=debian-twelve"},
      {"windows=current", "windows has one current list: write it without a version"},
  };
  for (const auto& b : bad) {
    auto r = parseRequire(b.gate);
    ASSERT_FALSE(r.ok()) << b.gate;
    EXPECT_EQ(*r.error, b.error);
  }
}

TEST(Require, FailOnLevels) {
  Analysis a;
  for (auto [level, key] : {std::pair{"ok", "c_complete"}, {"info", "c_key"}, {"warn", "c_order"}, {"bad", "c_expired"}})
    a.Checks.push_back(Check{level, std::string("text of ") + key, NoteKey{key, {}}});
  std::vector<std::string> lines;
  Requirement warn = judgeFailOn("warn", a, lines);
  EXPECT_EQ(warn.Item, "fail-on warn");
  EXPECT_FALSE(warn.Holds);
  EXPECT_EQ(warn.Failing, (std::vector<std::string>{"c_order", "c_expired"}));
  EXPECT_EQ(lines.front(), "fail-on warn: warn c_order: text of c_order");
  lines.clear();
  EXPECT_EQ(judgeFailOn("bad", a, lines).Failing, std::vector<std::string>{"c_expired"});
  a.Checks.pop_back();
  a.Checks.pop_back();
  lines.clear();
  EXPECT_TRUE(judgeFailOn("warn", a, lines).Holds);
  EXPECT_TRUE(lines.empty());
}
