#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "build_settings.h"
#include "platform/files.h"
#include "report/data.h"
#include "report/fixture.h"
#include "report/report.h"
#include "support/tool.h"

namespace {

using namespace tessaro;
using reportfix::fileAnalysis;
using reportfix::serverAnalysis;

ReportConfig defaults() { return ReportConfig(); }

// ---------------------------------------------------------------- status and headline

struct StatusCase {
  const char* name;
  void (*change)(Analysis&);
  const char* status;
  const char* headline;
};

TEST(ReportData, StatusAndHeadline) {
  const StatusCase cases[] = {
      {"every family all", [](Analysis&) {}, "good", "h_good"},
      {"RouterOS none does not count",
       [](Analysis& a) {
         a.Families.back().State = "none";
       },
       "good", "h_good"},
      {"some family left out", [](Analysis& a) { a.Families[1].State = "some"; }, "warn", "h_some"},
      {"incomplete, its own bad check does not make it bad",
       [](Analysis& a) {
         a.Incomplete = true;
         a.Checks.push_back(makeCheck("bad", "c_incomplete"));
       },
       "warn", "h_incomplete"},
      {"any other bad check",
       [](Analysis& a) {
         a.Incomplete = true;
         a.Checks.push_back(makeCheck("bad", "c_expired", {std::string("2026-01-01")}));
       },
       "bad", "h_bad"},
      {"a name the certificate does not cover",
       [](Analysis& a) {
         a.Checks.push_back(makeCheck("bad", "c_expired", {std::string("2026-01-01")}));
         a.Checks.push_back(makeCheck("bad", "c_name_bad", {std::string("www.site.test"), std::string("site.test")}));
       },
       "bad", "h_name_bad"},
  };
  for (auto& c : cases) {
    Analysis a = serverAnalysis();
    c.change(a);
    ReportData d = reportData(a, "en", "", "", defaults());
    EXPECT_EQ(d.Status, c.status) << c.name;
    EXPECT_EQ(d.Headline, std::string(c.headline) == "h_name_bad"
                              ? "The certificate does not cover www.site.test"
                              : tr("en", c.headline))
        << c.name;
  }
}

TEST(ReportData, RouterOSCells) {
  Analysis a = serverAnalysis();
  a.Coverage.push_back(reportfix::row("routeros", "7.20", "RouterOS 7.20", "ask", "ask"));
  ReportData d = reportData(a, "en", "", "", defaults());
  ASSERT_EQ(d.Ros.size(), 3u);
  EXPECT_EQ(d.Ros[0].Version, "7.18");
  EXPECT_EQ(d.Ros[0].Mark, tr("en", "ros_import"));
  EXPECT_EQ(d.Ros[0].Class, "n");
  EXPECT_EQ(d.Ros[1].Version, "7.19");
  EXPECT_EQ(d.Ros[1].Mark, "✓ yes");
  EXPECT_EQ(d.Ros[1].Class, "y");
  EXPECT_EQ(d.Ros[2].Mark, "✗ no");  // "ask" counts as no here
  EXPECT_EQ(d.Ros[2].Class, "n");

  // A trusted 7.18 keeps its class under the import text.
  a.Coverage[5].ServedVerdict = "trusted";
  d = reportData(a, "en", "", "", defaults());
  EXPECT_EQ(d.Ros[0].Mark, tr("en", "ros_import"));
  EXPECT_EQ(d.Ros[0].Class, "y");
}

TEST(ReportData, ItalianRendersChecksAndSummariesFromTheirKeys) {
  Analysis a = serverAnalysis();  // texts stored in English, as a run in English leaves them
  a.KeyMatch = false;
  ReportData d = reportData(a, "it", "ACME S.p.A.", "rinnovo", defaults());
  EXPECT_EQ(d.Lang, "it");
  EXPECT_EQ(d.Title, "Report del certificato");
  EXPECT_EQ(d.Families[0].Text, "tutte le versioni lo considerano fidato");
  EXPECT_EQ(d.Families[4].Text, "da 7.19 in poi");
  EXPECT_EQ(d.Checks[0].Text, "il certificato copre site.test");
  EXPECT_EQ(d.Checks[2].Text, "il certificato scade tra 21 giorni (2026-03-26)");
  EXPECT_EQ(d.Checks[2].Mark, "⚠");
  EXPECT_EQ(d.Checks[2].Class, "warn");
  EXPECT_EQ(d.Checks[3].Class, "info");
  EXPECT_EQ(d.AllHead, (std::vector<std::string>{"Versione", "Online", "Solo catena servita", "Perché"}));
  EXPECT_EQ(d.All[5].Online, "✗ non fidato");
  EXPECT_EQ(d.All[5].Why, "no chain reaches a root of this system");  // reasons are shown as stored
  EXPECT_EQ(d.All[0].Why, "");
  EXPECT_EQ(d.Chains[0].Count, "42 versioni");
  EXPECT_EQ(d.Chains[0].Tag, "servita ora · copertura più ampia");
  EXPECT_EQ(d.Generated, "Generato con Tessaro 0.1.2");
  EXPECT_EQ(d.Cert.back().V, "✗ la chiave privata NON appartiene a questo certificato");
  ASSERT_EQ(d.Meta.size(), 5u);
  EXPECT_EQ(d.Meta[0].K, "Sito");
  EXPECT_EQ(d.Meta[0].V, "site.test (127.0.0.1:443)");
  EXPECT_EQ(d.Meta[1].V, "ACME S.p.A.");
  EXPECT_EQ(d.Meta[4].K, "Nota");
  // The word for a revoked certificate has no entry: it stays English.
  EXPECT_EQ(d.CTRows[1].Valid, "2026-01-01 → 2026-04-01 · revoked");
  EXPECT_EQ(d.Server[2].V, "✓ sì");
}

TEST(ReportData, RootDataNoteBesideTheVersion) {
  Analysis a = serverAnalysis();
  ReportData d = reportData(a, "en", "", "", defaults());
  EXPECT_EQ(d.Meta[2].V, "2026-03-01 (embedded)");
  a.Data.Note = "update not reached: HTTP 404";
  d = reportData(a, "en", "", "", defaults());
  EXPECT_EQ(d.Meta[2].K, "Root data");
  EXPECT_EQ(d.Meta[2].V, "2026-03-01 (embedded) · update not reached: HTTP 404");
}

TEST(ReportData, FileTargetHasNoServerPartsAndNamesTheFile) {
  Analysis a = fileAnalysis("certs/site.pem");
  ReportData d = reportData(a, "en", "", "", defaults());
  EXPECT_EQ(d.Meta[0].K, "File");
  EXPECT_EQ(d.Meta[0].V, "certs/site.pem");
  EXPECT_EQ(d.MetaFirst, "certs/site.pem");
  EXPECT_TRUE(d.CaptiveTitle.empty());
  EXPECT_TRUE(d.ServerTitle.empty());
  EXPECT_TRUE(d.Server.empty());
  EXPECT_TRUE(d.CTTitle.empty());
  auto page = renderReport(d);
  ASSERT_TRUE(page.ok()) << *page.error;
  EXPECT_NE(page.value.find("<title>Certificate report — certs/site.pem</title>"), std::string::npos);
  EXPECT_EQ(page.value.find("class=\"box what pq\""), std::string::npos);
}

// Hidden characters in certificate names show as escapes, as in the terminal:
// a right-to-left override must not make a reversed name read as a real one.
TEST(ReportPage, HiddenCharactersInNamesAreShownEscaped) {
  struct Case {
    const char* what;
    std::string hidden;
    std::string raw;
    std::string shown;
  };
  const Case cases[] = {
      {"right-to-left override", "\xE2\x80\xAE", "\xE2\x80\xAE" "1R tpyrcnE s'teL", "\\u202e1R tpyrcnE s&#39;teL"},
      {"first-strong isolate", "\xE2\x81\xA8", "A\xE2\x81\xA8" "B", "A\\u2068B"},
      {"zero-width space", "\xE2\x80\x8B", "Let's\xE2\x80\x8B" "Encrypt", "Let&#39;s\\u200bEncrypt"},
      {"byte-order mark", "\xEF\xBB\xBF", "\xEF\xBB\xBF" "CA", "\\ufeffCA"},
      {"escape sequence", "\x1b", "CA\x1b[2J", "CA\\x1b[2J"},
  };
  for (const Case& c : cases) {
    reportfix::Names n;
    n.interCN = c.raw;
    Analysis a = serverAnalysis(n);
    ASSERT_EQ(a.Leaf.Issuer, c.raw) << c.what;
    auto page = renderReport(reportData(a, "en", "", "", defaults()));
    ASSERT_TRUE(page.ok()) << *page.error;
    EXPECT_NE(page.value.find("<td class=\"mono\">" + c.shown + "</td>"), std::string::npos) << c.what;
    EXPECT_EQ(page.value.find(c.hidden), std::string::npos) << c.what << ": shown raw somewhere";
  }
}

// The raw record keeps its lines while its values are escaped like the rest.
TEST(ReportPage, RawRecordKeepsItsLines) {
  reportfix::Names n;
  n.interCN = "\xE2\x80\xAE" "1R tpyrcnE s'teL";
  auto page = renderReport(reportData(serverAnalysis(n), "en", "", "", defaults()));
  ASSERT_TRUE(page.ok()) << *page.error;
  size_t pre = page.value.find("<pre>{\n  &#34;");
  ASSERT_NE(pre, std::string::npos);
  EXPECT_NE(page.value.find("\\u202e1R tpyrcnE", pre), std::string::npos);
}

TEST(ReportData, RootOrCATargetIsNamedInTheCertificateTable) {
  struct Case {
    std::string kind, lang, key;
  } cases[] = {{"root", "en", "kind_root"}, {"ca", "it", "kind_ca"}, {"", "en", ""}};
  for (auto& c : cases) {
    Analysis a = fileAnalysis("root.pem");
    a.targetKind = c.kind;
    ReportData d = reportData(a, c.lang, "", "", defaults());
    bool found = false;
    for (auto& row : d.Cert) found = found || (row.K == tr(c.lang, "kind") && row.V == tr(c.lang, c.key));
    EXPECT_EQ(found, !c.key.empty()) << c.kind;
  }
}

TEST(ReportData, CaptivePortalBox) {
  Analysis a = serverAnalysis();
  ReportData d = reportData(a, "en", "", "", defaults());
  EXPECT_TRUE(d.CaptiveOK);
  EXPECT_EQ(d.CaptiveText, tr("en", "captive_ok"));
  a.Incomplete = true;
  d = reportData(a, "en", "", "", defaults());
  EXPECT_FALSE(d.CaptiveOK);
  EXPECT_EQ(d.CaptiveText, tr("en", "captive_bad"));
}

TEST(ReportData, ChainTagsAndAIARows) {
  Analysis a = serverAnalysis();
  ChainOption other = a.Chains[0];
  other.AllSent = false;
  other.Stores = 7;
  other.Roots = {"Root B", "Root A"};
  a.Chains[0].AllSent = false;
  a.Chains.push_back(other);
  other.AllSent = true;
  a.Chains.push_back(other);
  AIAStep step;
  step.For = a.Chain[1].Name;
  step.URL = "http://127.0.0.1/ca.der";
  step.cert = a.sentChain[1];
  a.AIA = {step, AIAStep{"x", "http://127.0.0.1/none", "", "timeout", nullptr}};

  ReportData d = reportData(a, "en", "", "", defaults());
  ASSERT_EQ(d.Chains.size(), 3u);
  EXPECT_TRUE(d.Chains[0].Best);
  EXPECT_FALSE(d.Chains[1].Best);
  EXPECT_EQ(d.Chains[0].Tag, "widest coverage");
  EXPECT_EQ(d.Chains[1].Tag, "");
  EXPECT_EQ(d.Chains[2].Tag, "served now");
  EXPECT_EQ(d.Chains[1].Path, "site.test → Test Intermediate R1 → [Root B / Root A]");
  EXPECT_EQ(d.Chains[1].Count, "7 versions");
  ASSERT_EQ(d.ChainRows.size(), 3u);
  EXPECT_EQ(d.ChainRows[2].Name, "Test Intermediate R1 (Downloaded from the AIA link)");
}

TEST(ReportData, CertificateTransparency) {
  Analysis a = serverAnalysis();
  CTReport& ct = *a.CT;
  CTCert base = ct.Certs[0];
  ct.Certs.clear();
  for (int i = 0; i < 55; i++) {
    CTCert c = base;
    // A fingerprint of its own for each: a row linked to another certificate shows.
    c.SHA256 = std::string(62, '0') + (i < 10 ? "0" : "") + std::to_string(i);
    ct.Certs.push_back(c);
  }
  std::vector<std::string> many;
  for (int i = 0; i < 12; i++) many.push_back("host" + std::to_string(i) + ".site.test");
  ct.Certs[0].Names = many;
  ct.Certs[1].Names.reset();
  ct.Issuers = {{"Zeta CA", 5}, {"Alpha CA", 50}};

  ReportData d = reportData(a, "en", "", "", defaults());
  EXPECT_EQ(d.CTRows.size(), 40u);
  EXPECT_EQ(d.CTSummary, "55 valid certificates, 2 public names · issuers: Alpha CA (50), Zeta CA (5)");
  EXPECT_EQ(d.CTNames, "intranet.site.test  ·  site.test");
  EXPECT_EQ(d.CTRows[0].Names.size(), 89u + std::string("…").size());
  EXPECT_EQ(d.CTRows[0].Names.substr(89), "…");
  EXPECT_EQ(d.CTRows[1].Names, "");
  for (size_t i = 0; i < d.CTRows.size(); i++)
    EXPECT_EQ(d.CTRows[i].Link, std::string("https://") + settings::ctSearchHost + "/?sha256=" + ct.Certs[i].SHA256)
        << "row " << i;
  EXPECT_EQ(d.CTHelp, tr("en", "ct_help", {std::string("site.test")}));

  ct.Error = "timeout";
  d = reportData(a, "en", "", "", defaults());
  EXPECT_EQ(d.CTErr, "Cert Spotter did not answer (timeout): try again later, it is often busy.")
      << "names the service that was asked";
  EXPECT_TRUE(d.CTRows.empty());
  EXPECT_TRUE(d.CTSummary.empty());
}

TEST(ReportData, HeaderFromSettings) {
  ReportConfig cfg;
  cfg.Company = "";
  cfg.Contact = " +39 02 1234 |  | info@acme.test|";
  cfg.Website = "https://acme.test/";
  ReportData d = reportData(serverAnalysis(), "en", "", "", cfg);
  EXPECT_EQ(d.Contact, (std::vector<std::string>{"+39 02 1234", "info@acme.test"}));
  auto page = renderReport(d);
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(page.value.find("class=\"company\""), std::string::npos);  // "-" cleared it: no default comes back
  EXPECT_NE(page.value.find("<a href=\"https://acme.test/\">acme.test</a>"), std::string::npos);
  EXPECT_EQ(page.value.find("<img"), std::string::npos);

  cfg.Website = "";
  cfg.Logo = "data:image/png;base64,iVBORw0KGgo=";
  page = renderReport(reportData(serverAnalysis(), "en", "", "", cfg));
  EXPECT_NE(page.value.find("<img src=\"data:image/png;base64,iVBORw0KGgo=\" alt=\"\">"), std::string::npos);
  EXPECT_EQ(page.value.find("<a href=\"https://acme.test/\""), std::string::npos);
}

TEST(ReportDate, FormatsTheRunsTimeInTheLocalZone) {
  const char* oldTZ = std::getenv("TZ");
  std::string saved = oldTZ ? oldTZ : "";
  // The run's time is a value: the page prints it in the zone of the run.
  struct Case {
    const char* tz;
    int64_t instant;
    const char* shown;
  } cases[] = {
      // POSIX rules rather than zone names: the Windows program has no zone database.
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1772716029, "2026-03-05 14:07 CET"},   // 13:07:09Z
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1783253229, "2026-07-05 14:07 CEST"},  // 12:07:09Z
      {"UTC0", 1772719629, "2026-03-05 14:07 UTC"},
      {"GMT0BST,M3.5.0/1,M10.5.0", 1772719629, "2026-03-05 14:07 UTC"},  // GMT: a zero offset, "Z" in the record
      {"<+0545>-5:45", 1772698929, "2026-03-05 14:07 +0545"},
  };
  for (const Case& c : cases) {
    setenv("TZ", c.tz, 1);
    tzset();
    EXPECT_EQ(reportDate(c.instant), c.shown) << c.tz;
  }
  if (oldTZ) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

// ---------------------------------------------------------------- the file

class WriteReport : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", home.file("config").c_str(), 1);
    setenv("HOME", home.path().c_str(), 1);
  }
  testtool::TempDir home;
};

TEST_F(WriteReport, WritesAndOverwrites) {
  std::string path = home.file("r.html");
  testtool::writeFile(path, std::string(200000, 'x'));
  ASSERT_FALSE(writeReport(serverAnalysis(), path, "it", "", ""));
  std::string first = testtool::readFile(path);
  EXPECT_EQ(first.rfind("<!DOCTYPE html>\n<html lang=\"it\">", 0), 0u);
  EXPECT_EQ(first.find('x' + std::string(100, 'x')), std::string::npos);  // truncated, not patched
  // Missing settings: the defaults are used.
  EXPECT_NE(first.find("<div class=\"company\">Tessaro</div>"), std::string::npos);
  ASSERT_FALSE(writeReport(serverAnalysis(), path, "it", "", ""));
  EXPECT_EQ(testtool::readFile(path).size(), first.size());
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
}

TEST_F(WriteReport, FolderThatDoesNotExist) {
  std::string path = home.file("missing/r.html");
  Error e = writeReport(serverAnalysis(), path, "en", "", "");
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, "open " + tessaro::platform::nativePath(path) + ": No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(WriteReport, SettingsFileFeedsTheHeader) {
  testtool::writeFile(home.file("config"), "");
  std::filesystem::remove(home.file("config"));
  std::filesystem::create_directories(home.file("config/tessaro"));
  testtool::writeFile(home.file("config/tessaro/report.json"),
                      R"({"company":"Studio Rossi","contact":"tel 1 | mail 2","footer":"Riservato"})");
  std::string path = home.file("r.html");
  ASSERT_FALSE(writeReport(serverAnalysis(), path, "en", "", ""));
  std::string page = testtool::readFile(path);
  EXPECT_NE(page.find("<div class=\"company\">Studio Rossi</div>"), std::string::npos);
  EXPECT_NE(page.find("tel 1<br>mail 2<br>"), std::string::npos);
  EXPECT_NE(page.find("<footer><span>Riservato</span>"), std::string::npos);
}

}  // namespace

TEST(ReportData, HandshakeColumnsAndNotes) {
  Analysis a = serverAnalysis();
  ReportData plain = reportData(a, "en", "", "", defaults());
  EXPECT_FALSE(plain.Connect) << "no handshake judged: no columns";
  for (auto& c : a.Coverage) c.Connects = "unknown", c.connectKey = {"connect_unknown_suites", {}};
  a.Coverage[0].Connects = "no";
  a.Coverage[0].connectKey = {"connect_no_dhe", {}};
  a.Families[0].notes = {{"fam_no_connect", "Android 7.0", {"connect_no_dhe", {}}}};
  ReportData d = reportData(a, "it", "", "", defaults());
  EXPECT_TRUE(d.Connect);
  EXPECT_EQ(d.AllHead.size(), 6u);
  EXPECT_EQ(d.AllHead[4], "Si connette");
  EXPECT_EQ(d.All[0].Connects, "✗ no");
  EXPECT_EQ(d.All[0].ConnectClass, "n");
  EXPECT_EQ(d.All[0].ConnectWhy, "richiede DHE, che questo sistema non offre più");
  EXPECT_EQ(d.All[1].Connects, "? non noto");
  EXPECT_EQ(d.All[1].ConnectClass, "u");
  EXPECT_EQ(d.Families[0].Notes,
            std::vector<std::string>{"Android 7.0: fidato, ma non si connette: richiede DHE, che questo sistema non offre più"});
  auto page = renderReport(d);
  ASSERT_TRUE(page.ok()) << *page.error;
  EXPECT_NE(page.value.find("<small>Android 7.0: fidato"), std::string::npos);
  EXPECT_NE(page.value.find("<td class=\"u\">? non noto</td>"), std::string::npos);
  EXPECT_TRUE(reportData(fileAnalysis(), "en", "", "", defaults()).ConnectNote == tr("en", "connect_not_checked"));
}

// ALPN, the enumeration per version and OCSP stapling in the server table,
// in the report's language.
TEST(ReportData, ServerTableWithEnumeration) {
  Analysis a = serverAnalysis();
  a.Server->ALPN = "h2";
  SuiteInfo rsa;
  rsa.Kex = "RSA";
  rsa.Mode = "CBC";
  a.Server->Suites = {{"TLS 1.2", {rsa}}};
  a.Server->Groups = {{"TLS 1.3", {"X25519"}}};
  a.Server->OCSP = true;
  ReportData d = reportData(a, "it", "", "", defaults());
  std::vector<std::string> rows;
  for (const auto& r : d.Server) rows.push_back(r.K + ": " + r.V);
  ASSERT_GE(rows.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(rows.begin() + 2, rows.end()),
            (std::vector<std::string>{"ALPN: h2", "Post-quantistico (X25519MLKEM768): " + d.Server[3].V,
                                      "Suite di cifratura: TLS 1.2: 1 suite, 1 senza forward secrecy, 1 CBC",
                                      "Suite di cifratura: TLS 1.3: 0 suite; gruppi: X25519",
                                      "OCSP stapling: ✓ sì"}))
      << rows.size();
}
