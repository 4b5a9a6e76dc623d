#include <gtest/gtest.h>

#include "analysis/analyse.h"
#include "messages/messages.h"
#include "report/fixture.h"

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
    c.OnlineVerdict = c.ServedVerdict = v;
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
      {"yyyy", "all", "every version trusts it"},
      {"nnnn", "none", "no version trusts it"},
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
  apple[1].OnlineVerdict = "trusted";  // online only: counts for apple
  for (auto& r : apple) cov.push_back(r);
  auto android = rows("android", "Android", "nn");
  android[1].OnlineVerdict = "trusted";  // online only: does not count for android
  for (auto& r : android) cov.push_back(r);
  for (auto& r : rows("solaris", "S", "y")) cov.push_back(r);
  auto s = summarise(cov, "en");
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].Family, "android");
  EXPECT_EQ(s[0].Text, "no version trusts it");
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

namespace {

// Trust marks as in `rows`, and one handshake mark per row: 'y' connects,
// 'n' cannot (reason "why-<letter>" from `reasons`), '?' not known.
std::vector<Coverage> withHandshakes(const std::string& family, const std::string& prefix, const std::string& trust,
                                     const std::string& connects, const std::string& reasons) {
  auto out = rows(family, prefix, trust);
  for (size_t i = 0; i < out.size(); i++) {
    out[i].Connects = connects[i] == 'y' ? "yes" : connects[i] == 'n' ? "no" : "unknown";
    out[i].connectKey = {reasons[i] == 'b' ? "connect_no_suite" : reasons[i] == 'g' ? "connect_no_group"
                                                                                     : "connect_no_dhe", {}};
  }
  return out;
}

}  // namespace

TEST(Summarise, CombinedVerdictAndHandshakeNotes) {
  struct Case {
    std::string trust, connects, reasons, state, text;
    std::vector<std::string> notes;
  } cases[] = {
      {"yyyy", "yyyy", "dddd", "all", "every version trusts it", {}},
      // Trusted everywhere, the old ones cannot connect: left out by the handshake.
      {"yyyyy", "nnnyy", "ddddd", "some", "from A 3 on",
       {"A 0–2: trusted, but cannot connect: needs DHE, which this system no longer offers"}},
      // Not known counts as not left out, and is said.
      {"yyyy", "yy??", "dddd", "all", "every version trusts it",
       {"A 2–3: trusted, connection not known: needs DHE, which this system no longer offers"}},
      // Versions not trusted are left out by trust; their handshake is not noted.
      {"nnyy", "nnny", "dddd", "some", "from A 3 on",
       {"A 2: trusted, but cannot connect: needs DHE, which this system no longer offers"}},
      // One note per run of the same reason.
      {"yyyy", "nnny", "dbbd", "some", "from A 3 on",
       {"A 0: trusted, but cannot connect: needs DHE, which this system no longer offers",
        "A 1–2: trusted, but cannot connect: no common cipher suite"}},
  };
  for (auto& c : cases) {
    auto s = summarise(withHandshakes("android", "A", c.trust, c.connects, c.reasons), {}, "en");
    ASSERT_EQ(s.size(), 1u) << c.connects;
    EXPECT_EQ(s[0].State, c.state) << c.connects;
    EXPECT_EQ(s[0].Text, c.text) << c.connects;
    EXPECT_EQ(s[0].Handshake, c.notes) << c.connects;
  }
  auto it = summarise(withHandshakes("android", "Android", "yy", "ny", "dd"), {}, "it");
  ASSERT_EQ(it[0].notes.size(), 1u);
  EXPECT_EQ(it[0].Handshake[0], "Android 0: fidato, ma non si connette: richiede DHE, che questo sistema non offre più");
  EXPECT_EQ(noteText(it[0].notes[0], "en"),
            "Android 0: trusted, but cannot connect: needs DHE, which this system no longer offers");
}

TEST(Summarise, VersionsSharingOneStoreStandForItInTheNotes) {
  auto coverage = withHandshakes("windows", "Windows", "y", "y", "d");
  coverage[0].Version = "current";
  std::vector<SharedStoreVersion> others;
  for (auto [version, connects] : {std::pair{"7", "no"}, {"8.1", "no"}, {"10", "no"}, {"11", "yes"}}) {
    SharedStoreVersion o;
    o.Family = "windows";
    o.Version = version;
    o.Label = std::string("Windows ") + version;
    o.Store = "current";
    o.Connects = connects;
    o.connectKey = {"connect_only", {std::string("TLS 1.3"), std::string("TLS 1.2")}};
    others.push_back(o);
  }
  auto s = summarise(coverage, others, "en");
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].Text, "yes (current list)");
  EXPECT_EQ(s[0].Handshake,
            std::vector<std::string>{"Windows 7–10: trusted, but cannot connect: TLS 1.3 only, this system stops at TLS 1.2"});
  coverage[0].OnlineVerdict = "not-trusted";
  EXPECT_TRUE(summarise(coverage, others, "en")[0].Handshake.empty()) << "not trusted: left out by trust alone";
}

using reportfix::row;

TEST(CaptiveLost, CountsPerFamily) {
  Analysis a;
  for (int i = 0; i < 20; i++)
    a.Coverage.push_back(row("apple", "v", "L", "trusted", i < 9 ? "not-trusted" : "trusted"));
  a.Coverage.push_back(row("windows", "current", "Windows", "trusted", "ask"));
  a.Coverage.push_back(row("android", "android-10", "Android 10", "trusted", "not-trusted"));
  EXPECT_EQ(captiveLost(a, "en"), (std::vector<std::string>{"iOS / macOS (9 of 20 versions)", "Windows"}));
  EXPECT_EQ(captiveLost(a, "it"), (std::vector<std::string>{"iOS / macOS (9 versioni su 20)", "Windows"}));
  EXPECT_TRUE(captiveLost(Analysis{}, "en").empty());
}

namespace {

// Debian releases 11, 12, ... by the marks, then Mozilla's current list by
// `list` (none when 0); `listWhy` is the list's problem key.
std::vector<Coverage> linuxRows(const std::string& marks, char list, const std::string& listWhy = "") {
  std::vector<Coverage> out = rows("linux", "", marks);
  for (size_t i = 0; i < out.size(); i++) {
    out[i].Version = "debian-" + std::to_string(11 + i);
    out[i].Label = "Debian " + std::to_string(11 + i);
  }
  if (list) {
    Coverage c = rows("linux", "", std::string(1, list)).front();
    c.Version = "current";
    c.Label = "Mozilla's list (NSS 3.125, builtins 2.88)";
    if (listWhy == "p_no_web") c.whyKeys = {{"p_no_web", {std::string("Old Root")}}};
    if (listWhy == "p_distrust") c.whyKeys = {{"p_distrust", {std::string("Old Root"), std::string("2024-11-30")}}};
    out.push_back(c);
  }
  return out;
}

}  // namespace

// The current list is never a step of the releases: it gets its own yes or no.
TEST(Summarise, ReleasesBesideTheCurrentList) {
  struct Case {
    std::string marks;
    char list;
    std::string why, state, text;
  } cases[] = {
      {"yyy", 'n', "p_no_web", "some", "Debian 11 to 13: yes; Mozilla's current list: no (website trust removed)"},
      {"yyy", 'y', "", "all", "Debian 11 to 13: yes; Mozilla's current list: yes"},
      {"nnn", 'n', "", "none", "Debian 11 to 13: no; Mozilla's current list: no"},
      {"nyy", 'y', "", "some", "from Debian 12 on; Mozilla's current list: yes"},
      {"yyy", 'n', "p_distrust", "some",
       "Debian 11 to 13: yes; Mozilla's current list: no (not for certificates issued after 2024-11-30)"},
      {"n", 'y', "", "some", "Debian 11: no; Mozilla's current list: yes"},
      {"yyy", 0, "", "all", "every version trusts it"},
      {"", 'n', "", "none", "no (current list)"},  // the list alone, as older data has it
  };
  for (const auto& c : cases) {
    auto s = summarise(linuxRows(c.marks, c.list, c.why), "en");
    ASSERT_EQ(s.size(), 1u) << c.text;
    EXPECT_EQ(s[0].State, c.state) << c.text;
    EXPECT_EQ(s[0].Text, c.text);
    EXPECT_EQ(summaryText(s[0], "en"), s[0].Text);
  }
  auto it = summarise(linuxRows("yyy", 'n', "p_no_web"), "it");
  EXPECT_EQ(it.at(0).Text, "da Debian 11 a 13: sì; lista attuale di Mozilla: no (fiducia per i siti web rimossa)");
  EXPECT_EQ(summaryText(it[0], "en"), "Debian 11 to 13: yes; Mozilla's current list: no (website trust removed)")
      << "rendered again in another language";
}
