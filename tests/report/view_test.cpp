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
