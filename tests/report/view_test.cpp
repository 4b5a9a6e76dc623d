// The display rules both reports print from: each is tested here once; the
// renderers' tests check only that they print what the view holds.
#include "report/view.h"

#include <gtest/gtest.h>

#include "report/data.h"
#include "report/fixture.h"
#include "store/families.h"

using namespace tessaro;
using reportfix::row;

namespace {

SharedStoreVersion sharing(const std::string& family, const std::string& store, const std::string& label,
                     const std::string& connects) {
  SharedStoreVersion o;
  o.Family = family;
  o.Store = store;
  o.Label = label;
  o.Connects = connects;
  o.ConnectReason = label + " handshake";
  return o;
}

Analysis sharedStoreRecord() {
  Analysis a;
  a.Source = "server";
  a.Coverage = {row("android", "android-10", "Android 10", "not-trusted", "not-trusted", {"first", "second"}),
                row("windows", "current", "Windows", "trusted", "ask", {"ignored when trusted"})};
  a.Coverage[1].Connects = "yes";
  a.SharedStoreVersions = {sharing("windows", "current", "Windows 7", "no"),
                           sharing("linux", "current", "Debian", "yes"),
                           sharing("windows", "other", "Windows XP", "no")};
  return a;
}

}  // namespace

TEST(ReportView, Marks) {
  EXPECT_STREQ(verdictMark("trusted"), "✓");
  EXPECT_STREQ(verdictMark("ask"), "?");
  EXPECT_STREQ(verdictMark("not-trusted"), "✗");
  EXPECT_STREQ(connectMark("yes"), "✓");
  EXPECT_STREQ(connectMark("no"), "✗");
  EXPECT_STREQ(connectMark("unknown"), "?");
  EXPECT_STREQ(levelMark("ok"), "✓");
  EXPECT_STREQ(levelMark("bad"), "✗");
  EXPECT_STREQ(levelMark("warn"), "⚠");
  EXPECT_STREQ(levelMark("info"), "·");
}

TEST(ReportView, VersionsThatShareAStoreFollowItWithTheirOwnHandshake) {
  Analysis a = sharedStoreRecord();
  ReportView v = reportView(a, "en");
  ASSERT_EQ(v.versions.size(), 3u);
  EXPECT_EQ(v.versions[0].label, "Android 10");
  EXPECT_EQ(v.versions[0].why, "first") << "the first reason, when not trusted online";
  EXPECT_EQ(v.versions[1].label, "Windows");
  EXPECT_EQ(v.versions[1].why, "");
  EXPECT_EQ(v.versions[2].label, "Windows 7") << "only a version of the same family and store";
  EXPECT_EQ(v.versions[2].verdicts, &a.Coverage[1]);
  EXPECT_EQ(v.versions[2].connects, "no");
  EXPECT_EQ(v.versions[2].connectReason, "Windows 7 handshake");
}

TEST(ReportView, ConnectColumnsOnceAHandshakeWasJudged) {
  Analysis a = sharedStoreRecord();
  EXPECT_TRUE(reportView(a, "en").connectColumns);
  a.Coverage[1].Connects.clear();
  EXPECT_FALSE(reportView(a, "en").connectColumns) << "the versions sharing a store do not count";
}

TEST(ReportView, RouterOSCells) {
  Analysis a;
  a.Coverage = {row("android", "android-10", "Android 10", "trusted", "trusted"),
                row("routeros", kRouterOSWithoutStore, std::string("RouterOS ") + kRouterOSWithoutStore, "trusted",
                    "trusted"),
                row("routeros", "7.19", "RouterOS 7.19", "trusted", "ask"),
                row("routeros", "7.20", "7.20", "not-trusted", "not-trusted")};
  ReportView v = reportView(a, "en");
  ASSERT_EQ(v.routerOS.size(), 3u) << "RouterOS versions only";
  EXPECT_EQ(v.routerOS[0].version, kRouterOSWithoutStore);
  EXPECT_TRUE(v.routerOS[0].withoutStore);
  EXPECT_EQ(v.routerOS[1].version, "7.19");
  EXPECT_FALSE(v.routerOS[1].withoutStore);
  EXPECT_EQ(v.routerOS[1].verdict, a.Coverage[2].countedVerdict()) << "RouterOS does not download intermediates";
  EXPECT_EQ(v.routerOS[2].version, "7.20") << "a label without the prefix stays";
}

TEST(ReportView, CaptivePortalBlock) {
  Analysis a = reportfix::serverAnalysis();
  a.Incomplete = false;
  ReportView v = reportView(a, "en");
  EXPECT_TRUE(v.captive.shown);
  EXPECT_TRUE(v.captive.wholeChain);
  EXPECT_TRUE(v.captive.lost.empty());
  a.Incomplete = true;
  v = reportView(a, "en");
  EXPECT_FALSE(v.captive.wholeChain);
  a.Source = "file";
  EXPECT_FALSE(reportView(a, "en").captive.shown) << "a file has no captive portal";
}

// The HTML page's per-version table is the view's rows, in order.
TEST(ReportView, TheHTMLTableHasARowPerViewRow) {
  Analysis a = sharedStoreRecord();
  ReportData d = reportData(a, "en", "", "", ReportConfig());
  ReportView v = reportView(a, "en");
  ASSERT_EQ(d.All.size(), v.versions.size());
  for (size_t i = 0; i < d.All.size(); i++) {
    EXPECT_EQ(d.All[i].Label, v.versions[i].label);
    EXPECT_EQ(d.All[i].Online, std::string(verdictMark(v.versions[i].verdicts->OnlineVerdict)) + " " +
                                   tr("en", v.versions[i].verdicts->OnlineVerdict));
    EXPECT_EQ(d.All[i].Connects.rfind(connectMark(v.versions[i].connects), 0), 0u) << d.All[i].Connects;
  }
}

TEST(ReportView, CountsAndOwnWordsInTheLanguage) {
  EXPECT_EQ(versionCount(1, "it"), "1 versione");
  EXPECT_EQ(versionCount(12, "it"), "12 versioni");
  EXPECT_EQ(versionCount(1, "en"), "1 version");
  EXPECT_EQ(originText("embedded", "it"), "integrati");
  EXPECT_EQ(originText("somewhere-new", "it"), "somewhere-new");
  FamilySummary own;
  own.Family = "own";
  own.Name = "Own roots";
  EXPECT_EQ(familyName(own, "it"), "Radici proprie");
  FamilySummary android;
  android.Family = "android";
  android.Name = "Android";
  EXPECT_EQ(familyName(android, "it"), "Android");
}

// What each square of the trust map says, and the legend that names each reason once.
TEST(ReportView, TrustMapSquares) {
  struct Case {
    Coverage row;
    std::string verdict, reason;
  } cases[] = {
      {row("android", "10", "Android 10", "trusted", "trusted"), "trusted", ""},
      {row("android", "9", "Android 9", "trusted", "not-trusted"), "not-trusted", tr("en", "gate_aia_only")},
      {row("apple", "ios13", "iOS 13", "trusted", "not-trusted"), "trusted", tr("en", "map_online_only")},
      {row("apple", "ios12", "iOS 12", "ask", "ask", {"always asks"}), "ask", "always asks"},
      {row("linux", "debian-11", "Debian 11", "not-trusted", "not-trusted", {"first", "second"}), "not-trusted", "first"},
      {row("routeros", kRouterOSWithoutStore, "RouterOS 7.18", "trusted", "trusted"), "not-trusted",
       tr("en", "ros_import")},
  };
  for (auto& c : cases) {
    Analysis a;
    a.Coverage = {c.row};
    ReportView v = reportView(a, "en");
    ASSERT_EQ(v.trustMap.size(), 1u);
    ASSERT_EQ(v.trustMap[0].cells.size(), 1u);
    EXPECT_EQ(v.trustMap[0].cells[0].verdict, c.verdict) << c.row.Label;
    EXPECT_EQ(v.trustMap[0].cells[0].reason, c.reason) << c.row.Label;
    EXPECT_EQ(v.trustMap[0].cells[0].connects, "") << "no handshake judged";
  }
}

TEST(ReportView, TrustMapRowsFollowTheVersionRows) {
  Analysis a = sharedStoreRecord();
  a.Families = {reportfix::family("windows", "Windows", "some", {"fam_all", {}})};
  ReportView v = reportView(a, "it");
  ASSERT_EQ(v.trustMap.size(), 2u);
  EXPECT_EQ(v.trustMap[0].family, "android");
  EXPECT_EQ(v.trustMap[0].name, "Android") << "a family without a summary has its own name";
  EXPECT_EQ(v.trustMap[1].family, "windows");
  ASSERT_EQ(v.trustMap[1].cells.size(), 2u) << "a square for the version that shares the store";
  EXPECT_EQ(v.trustMap[1].cells[1].label, "Windows 7");
  EXPECT_EQ(v.trustMap[1].cells[1].connects, "no");
  EXPECT_EQ(v.trustMap[1].cells[1].connectReason, "Windows 7 handshake");

  // Each reason once, with its runs of neighbouring squares.
  a.Coverage.push_back(row("android", "android-11", "Android 11", "not-trusted", "not-trusted", {"first"}));
  a.Coverage.push_back(row("android", "android-12", "Android 12", "trusted", "trusted"));
  a.Coverage.push_back(row("android", "android-13", "Android 13", "not-trusted", "not-trusted", {"first"}));
  v = reportView(a, "en");
  ASSERT_GE(v.mapReasons.size(), 2u);
  EXPECT_EQ(v.mapReasons[0].text, "first");
  EXPECT_EQ(v.mapReasons[0].versions, (std::vector<std::string>{"Android 10 – Android 11", "Android 13"}));
  EXPECT_EQ(v.mapReasons[1].text, tr("en", "map_online_only")) << "Windows, trusted online only";
  EXPECT_EQ(v.mapReasons[1].versions, (std::vector<std::string>{"Windows (every version)"}))
      << "a run over a whole family names the family";
  EXPECT_EQ(v.mapReasons.back().text, "Windows 7 handshake") << "a handshake that fails is explained too";
}
