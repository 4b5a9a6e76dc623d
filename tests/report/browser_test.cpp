// The report as a real browser shows it: headless Chromium loads the written
// file from a file:// address; the tests look at the rendered DOM, the
// screenshots at two widths and the browser's network log.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>

#include <simdjson.h>

#include "report/browser.h"
#include "report/data.h"
#include "report/fixture.h"
#include "report/report.h"
#include "support/certgen.h"
#include "support/tool.h"

namespace {

using namespace tessaro;
using browser::Element;

constexpr const char* kPNG1x1 =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

class Browser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (browser::chromium().empty()) GTEST_SKIP() << "chromium is not installed (apt-get install chromium): browser tests skipped";
    setenv("XDG_CONFIG_HOME", home.file("config").c_str(), 1);
    setenv("HOME", home.path().c_str(), 1);
  }

  void settings(const std::string& json) {
    std::filesystem::create_directories(home.file("config/tessaro"));
    testtool::writeFile(home.file("config/tessaro/report.json"), json);
  }

  // Loads the page and returns its rendered DOM; the page's own requests go to `requests`.
  std::string dom(const std::string& page, std::vector<std::string>* requests = nullptr) {
    std::string log = home.file("net-" + std::to_string(++runs) + ".json");
    auto r = browser::open("file://" + page, {"--dump-dom", "--log-net-log=" + log}, home.path());
    EXPECT_EQ(r.status, 0) << r.err;
    if (requests) *requests = browser::pageRequests(log);
    return r.out;
  }

  browser::Image screenshot(const std::string& page, const std::string& name, int width) {
    std::string path = browser::outDir() + "/" + name;
    std::filesystem::remove(path);
    auto r = browser::open("file://" + page,
                           {"--hide-scrollbars", "--screenshot=" + path, "--window-size=" + std::to_string(width) + ",2200"},
                           home.path());
    EXPECT_EQ(r.status, 0) << r.err;
    return browser::readPNG(path);
  }

  testtool::TempDir home;
  int runs = 0;
};

std::vector<std::string> texts(const std::vector<Element>& els, const std::string& tag) {
  std::vector<std::string> out;
  for (auto& e : els)
    if (e.name == tag) out.push_back(e.text);
  return out;
}

bool has(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

std::string lower(std::string s) {
  for (char& c : s) c = (char)std::tolower((unsigned char)c);
  return s;
}

// Nothing in the page can run or fetch: no active elements, no handlers, no
// script addresses, images only from data, and the policy that forbids the rest.
void expectInert(const std::vector<Element>& els) {
  int styles = 0;
  bool policy = false;
  for (auto& e : els) {
    EXPECT_TRUE(e.name != "script" && e.name != "iframe" && e.name != "object" && e.name != "embed" &&
                e.name != "link" && e.name != "base" && e.name != "form" && e.name != "svg")
        << "element <" << e.name << ">";
    styles += e.name == "style";
    for (auto& [k, v] : e.attrs) {
      EXPECT_NE(k.rfind("on", 0), 0u) << "handler attribute " << k << " on <" << e.name << ">";
      EXPECT_NE(k, "style") << "<" << e.name << ">";
      std::string value = lower(v);
      value.erase(0, value.find_first_not_of(" \t\r\n"));
      if (k == "href" || k == "src") {
        EXPECT_NE(value.rfind("javascript:", 0), 0u) << k << "=" << v;
      }
      if (k == "src") {
        EXPECT_EQ(value.rfind("data:image/", 0), 0u) << "src=" << v;
      }
    }
    if (e.name == "meta" && e.attrs.count("http-equiv") && lower(e.attrs.at("http-equiv")) == "content-security-policy")
      policy = e.attrs.at("content").rfind("default-src 'none'; style-src 'unsafe-inline'; img-src data:", 0) == 0;
  }
  EXPECT_EQ(styles, 1);
  EXPECT_TRUE(policy) << "no Content-Security-Policy";
}

TEST_F(Browser, ItalianServerReportRendersEverySection) {
  settings(std::string(R"({"company":"Studio Rossi","logo":")") + kPNG1x1 +
           R"(","contact":"+39 02 1234 | info@rossi.test","website":"https://rossi.test/","footer":"Riservato","lang":"it"})");
  Analysis a = reportfix::serverAnalysis();
  a.Incomplete = true;
  a.Checks.insert(a.Checks.begin() + 1, makeCheck("bad", "c_incomplete"));
  a.Checks.erase(a.Checks.begin() + 2);  // no "the server sends the whole chain" beside it
  a.KeyMatch = true;
  a.FixWritten = "chain.pem";
  std::string page = home.file("report.html");
  ASSERT_FALSE(writeReport(a, page, "it", "ACME S.p.A.", "dopo il rinnovo"));

  std::vector<std::string> requests;
  std::string rendered = dom(page, &requests);
  auto els = browser::elements(rendered);
  ASSERT_GT(els.size(), 50u);
  expectInert(els);
  EXPECT_TRUE(requests.empty()) << "the page asked the network for " << requests.front();

  EXPECT_EQ(els[0].name, "html");
  EXPECT_EQ(els[0].attrs["lang"], "it");
  EXPECT_EQ(texts(els, "title").at(0), "Report del certificato — site.test (127.0.0.1:443)");
  auto h2 = texts(els, "h2");
  for (const char* want : {"Il tuo MikroTik si fida?", "Dietro un captive portal (hotspot)", "Controlli",
                           "Quale catena servire", "Server", "Certificate Transparency: tutti i certificati di questo dominio",
                           "Certificato", "Catena mandata dal server"})
    EXPECT_TRUE(has(h2, want)) << want;
  auto summaries = texts(els, "summary");
  EXPECT_TRUE(has(summaries, "Tutte le versioni"));
  EXPECT_TRUE(has(summaries, "Dati grezzi (JSON)"));
  auto dts = texts(els, "dt");
  EXPECT_EQ(dts, (std::vector<std::string>{"Sito", "Cliente", "Data", "Dati delle radici", "Nota"}));
  EXPECT_TRUE(has(texts(els, "dd"), "2026-03-05 14:07 UTC"));

  int images = 0, fams = 0, pills = 0;
  std::set<std::string> verdictClasses;
  std::vector<std::string> checkTexts, famTexts;
  for (size_t i = 0; i < els.size(); i++) {
    const Element& e = els[i];
    std::string cls = e.attrs.count("class") ? e.attrs.at("class") : "";
    if (e.name == "img") {
      images++;
      EXPECT_EQ(e.attrs.at("src"), kPNG1x1);
    }
    if (e.name == "section") verdictClasses.insert(cls);
    if (e.name == "div" && cls.rfind("fam ", 0) == 0) {
      fams++;
      famTexts.push_back(els[i + 2].text);
    }
    if (e.name == "span" && (cls == "y" || cls == "n")) pills++;
    if (e.name == "li") checkTexts.push_back(els[i + 1].text + els[i + 1].attrs["class"]);
    if (e.name == "a" && e.text == "rossi.test") {
      EXPECT_EQ(e.attrs.at("href"), "https://rossi.test/");
    }
  }
  EXPECT_EQ(images, 1);
  EXPECT_EQ(verdictClasses, (std::set<std::string>{"verdict warn"}));
  EXPECT_EQ(fams, 5);
  EXPECT_EQ(famTexts.at(0), "tutte le versioni lo considerano fidato");
  EXPECT_EQ(famTexts.at(4), "da 7.19 in poi");
  EXPECT_EQ(pills, 2);
  EXPECT_EQ(checkTexts.at(1), "✗ko");

  std::string all = browser::textOf(rendered);
  for (const char* want : {"La catena è incompleta: funziona solo dove il pezzo mancante viene scaricato",
                           "il certificato copre site.test", "nessun archivio: CA da importare a mano",
                           "✓ la chiave privata appartiene a questo certificato", "chain.pem", "Studio Rossi",
                           "info@rossi.test", "Riservato", "Generato con Tessaro 0.1.2", "42 versioni",
                           "2026-01-01 → 2026-04-01 · revoked", "X25519MLKEM768"})
    EXPECT_NE(all.find(want), std::string::npos) << want;

  // Desktop: the sheet floats on the page background; narrow: it fills the width.
  auto wide = screenshot(page, "report-it-desktop-1280.png", 1280);
  ASSERT_EQ(wide.width, 1280u);
  EXPECT_EQ(wide.pixel(4, 600), 0xECE5DCu);
  EXPECT_EQ(wide.pixel(230, 600), 0xFFFDF9u) << "the sheet, 860 px wide and centred";
  auto narrow = screenshot(page, "report-it-mobile-400.png", 400);
  ASSERT_EQ(narrow.width, 400u);
  EXPECT_EQ(narrow.pixel(4, 600), 0xFFFDF9u) << "below 640 px the sheet has no outer margin";
}

// Link pixels in the right part of the sheet, where the CT table's last column stands.
size_t linkPixelsAtRight(const browser::Image& img) {
  size_t n = 0;
  for (uint32_t y = 0; y < img.height; y++)
    for (uint32_t x = 900; x < 1022 && x < img.width; x++) n += img.pixel(x, y) == 0x1F6F6Bu;
  return n;
}

TEST_F(Browser, LongCTNamesWrapInsideTheirCell) {
  Analysis a = reportfix::serverAnalysis();
  std::string names;
  for (int i = 0; i < 6; i++) names += "very-long-internal-service-name-" + std::to_string(i) + ".site.test ";
  a.CT->Certs.resize(1);
  a.CT->Certs[0].Names = std::vector<std::string>{names.substr(0, 80), "x.site.test"};
  std::string withRow = home.file("ct-row.html"), without = home.file("ct-none.html");
  ASSERT_FALSE(writeReport(a, withRow, "en", "", ""));
  a.CT->Certs.clear();
  ASSERT_FALSE(writeReport(a, without, "en", "", ""));
  // The row's link must stand inside the 1280 px view, not scrolled out of the sheet.
  size_t row = linkPixelsAtRight(screenshot(withRow, "report-ct-long-names-1280.png", 1280));
  size_t none = linkPixelsAtRight(screenshot(without, "report-ct-no-rows-1280.png", 1280));
  EXPECT_GT(row, none + 10) << "the link column of the CT table is out of view";
}

// Store versions per family as the record's JSON gives them: a coverage row
// each, and each version that shares one of them.
std::map<std::string, size_t> versionsPerFamily(const Analysis& a) {
  simdjson::dom::parser parser;
  simdjson::padded_string json(recordJSON(a));
  simdjson::dom::element doc;
  simdjson::dom::array coverage;
  std::map<std::string, size_t> n;
  if (parser.parse(json).get(doc) || doc["coverage"].get(coverage)) {
    ADD_FAILURE() << "the record's JSON does not parse";
    return n;
  }
  std::set<std::pair<std::string, std::string>> stores;
  for (auto row : coverage) {
    std::string family(row["family"].get_string().value());
    n[family]++;
    stores.insert({family, std::string(row["version"].get_string().value())});
  }
  simdjson::dom::array others;
  if (!doc["other_versions"].get(others))
    for (auto o : others) {
      std::string family(o["family"].get_string().value());
      n[family] += stores.count({family, std::string(o["store"].get_string().value())});
    }
  return n;
}

// The page as the browser lays it out at `width`, with a probe that records
// how far the document reaches past the window. The probe is a copy of the
// page with a script added, so the report's own policy is lifted for it alone.
long overflowAt(const std::string& page, const std::string& scratch, int width) {
  std::string html = testtool::readFile(page);
  html = std::regex_replace(html, std::regex("<meta http-equiv=\"Content-Security-Policy\"[^>]*>"), "");
  html.replace(html.rfind("</body>"), 7,
               "<script>document.body.setAttribute('data-overflow',"
               "document.documentElement.scrollWidth-document.documentElement.clientWidth)</script></body>");
  std::string probe = scratch + "/probe-" + std::to_string(width) + ".html";
  testtool::writeFile(probe, html);
  auto r = browser::open("file://" + probe, {"--dump-dom", "--window-size=" + std::to_string(width) + ",2200"}, scratch);
  EXPECT_EQ(r.status, 0) << r.err;
  for (auto& e : browser::elements(r.out))
    if (e.name == "body" && e.attrs.count("data-overflow")) return std::stol(e.attrs.at("data-overflow"));
  ADD_FAILURE() << "the probe did not run";
  return -1;
}

size_t pixelsOf(const browser::Image& img, uint32_t colour) {
  size_t n = 0;
  for (uint32_t y = 0; y < img.height; y++)
    for (uint32_t x = 0; x < img.width; x++) n += img.pixel(x, y) == colour;
  return n;
}

TEST_F(Browser, TrustMapHasASquarePerVersionAndFitsAPhone) {
  Analysis a = reportfix::serverAnalysis();
  a.Incomplete = true;
  for (int v = 8; v <= 16; v++)
    a.Coverage.insert(a.Coverage.begin() + v - 7, reportfix::row("android", std::to_string(v), "Android " + std::to_string(v),
                                                             "trusted", v < 10 ? "not-trusted" : "trusted"));
  for (int v = 7; v <= 25; v++)
    a.Coverage.insert(a.Coverage.end() - 5, reportfix::row("apple", "iOS " + std::to_string(v), "iOS " + std::to_string(v),
                                                           v < 12 ? "not-trusted" : v == 12 ? "ask" : "trusted",
                                                           "not-trusted",
                                                           {v == 12 ? "asks about this root" : "no chain reaches a root of this system"}));
  for (auto& c : a.Coverage) c.Connects = "yes";
  a.Coverage[0].Connects = "no";
  a.Coverage[0].connectKey = {"connect_no_dhe", {}};
  for (const char* w : {"7", "8.1", "10", "11"}) {
    SharedStoreVersion o;
    o.Family = "windows";
    o.Version = o.Label = std::string("Windows ") + w;
    o.Store = "current";
    o.Connects = w == std::string("7") ? "unknown" : "yes";
    a.SharedStoreVersions.push_back(o);
  }
  std::string page = home.file("map.html");
  ASSERT_FALSE(writeReport(a, page, "en", "", ""));

  auto els = browser::elements(dom(page));
  expectInert(els);
  std::map<std::string, size_t> squares;
  std::vector<std::string> order, titles;
  std::string family;
  size_t handshakeMarks = 0;
  for (auto& e : els) {
    std::string cls = e.attrs.count("class") ? e.attrs.at("class") : "";
    if (e.name == "div" && cls == "mrow") order.push_back(family = e.attrs.at("data-family"));
    if (e.name == "span" && cls.rfind("v ", 0) == 0) {
      squares[family]++;
      titles.push_back(e.attrs.at("title"));
      EXPECT_TRUE(e.text == "✓" || e.text == "?" || e.text == "✗") << "a mark that reads without colour: " << e.text;
    }
    handshakeMarks += e.name == "i";
  }
  EXPECT_EQ(squares, versionsPerFamily(a));
  EXPECT_EQ(order, (std::vector<std::string>{"android", "apple", "windows", "linux", "routeros"}));
  EXPECT_EQ(handshakeMarks, titles.size()) << "a server's squares carry the handshake too";
  EXPECT_EQ(titles.at(0), "Android 7.0: trusted · does not connect: " + tr("en", "connect_no_dhe"));
  EXPECT_EQ(titles.at(1), "Android 8: not trusted — " + tr("en", "gate_aia_only") + " · connects");
  std::string text = browser::textOf(dom(page));
  EXPECT_NE(text.find("iOS 7 – iOS 11: no chain reaches a root of this system"), std::string::npos)
      << "the legend names each reason once, with its run of versions";

  auto wide = screenshot(page, "report-map-desktop-1280.png", 1280);
  auto narrow = screenshot(page, "report-map-mobile-390.png", 390);
  ASSERT_EQ(narrow.width, 390u);
  for (auto* img : {&wide, &narrow}) {
    EXPECT_GT(pixelsOf(*img, 0xE5F2EAu), 2000u) << "trusted squares in green";
    EXPECT_GT(pixelsOf(*img, 0xF6E8C8u), 300u) << "the asking version in amber";
    EXPECT_GT(pixelsOf(*img, 0xF7E3DFu), 2000u) << "squares not trusted in red";
  }
  EXPECT_EQ(overflowAt(page, home.path(), 1280), 0);
  EXPECT_EQ(overflowAt(page, home.path(), 390), 0) << "the page scrolls sideways on a phone";
}

TEST_F(Browser, NetworkCheckSeesARequestWhenThereIsOne) {
  // The detector itself: a page without our policy that loads an image from
  // a closed loopback port must show up in the log.
  std::string page = home.write("leaky.html", "<!DOCTYPE html><img src=\"http://127.0.0.1:9/x.png\">");
  std::vector<std::string> requests;
  dom(page, &requests);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0], "http://127.0.0.1:9/x.png");
}

TEST_F(Browser, HostileCertificateStaysText) {
  const std::string script = "<script>alert(1)</script>";
  const std::string handler = "\"onmouseover=alert(2) x=\"";
  const std::string js = "javascript:alert(3)";
  const std::string style = "</style><script>alert(4)</script>";
  settings(R"j({"company":"<img src=x onerror=alert(5)>","logo":"data:text/html;base64,PHNjcmlwdD4=",)j"
           R"j("website":"javascript:alert(6)","contact":"</style>|\"><script>alert(7)</script>"})j");
  reportfix::Names n;
  n.leafCN = script;
  n.dns = {handler, js};
  n.interCN = style;
  n.rootCN = "Root " + handler;
  Analysis a = reportfix::serverAnalysis(n);
  a.Target = js;
  a.CT->Names = {script, js};
  a.CT->Certs[0].Names = std::vector<std::string>{handler, style};
  a.CT->Certs[0].Issuer = style;
  a.Coverage[0].Why = {script};
  a.Coverage[0].OnlineVerdict = "not-trusted";
  ASSERT_EQ(a.Leaf.Name, script);
  ASSERT_EQ(a.Leaf.SAN, (std::vector<std::string>{handler, js}));

  std::string page = home.file("hostile.html");
  ASSERT_FALSE(writeReport(a, page, "en", style, handler));
  std::vector<std::string> requests;
  std::string rendered = dom(page, &requests);
  auto els = browser::elements(rendered);
  ASSERT_GT(els.size(), 50u);
  expectInert(els);
  EXPECT_TRUE(requests.empty());
  EXPECT_EQ(texts(els, "img").size(), 0u) << "a logo that is not an image data URI is left out";
  int links = 0;
  for (auto& e : els)
    if (e.name == "a" && e.text == "javascript:alert(6)") {
      EXPECT_EQ(e.attrs.at("href"), "#ZgotmplZ");
      links++;
    }
  EXPECT_EQ(links, 1);

  // The hostile texts are there, as text.
  std::string all = browser::textOf(rendered);
  for (const std::string& s : {script, handler, js, style, std::string("<img src=x onerror=alert(5)>")})
    EXPECT_NE(all.find(s), std::string::npos) << s;
  EXPECT_EQ(texts(els, "title").at(0), "Certificate report — " + js + " (127.0.0.1:443)");
}

TEST_F(Browser, EndToEndItalianReportFromTheProgram) {
  auto root = testcert::makeCA("E2E Root");
  auto leaf = testcert::makeLeaf("e2e.site.test", root);
  std::string cert = home.write("work/e2e.pem", testcert::pem(leaf) + testcert::pem(root.cert));
  testtool::Env env;
  env.cwd = home.file("work");
  auto r = testtool::run({"-offline", "-r", "-lang", "it", cert}, home, env);
  ASSERT_EQ(r.status, 0) << r.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("\nreport scritto in (.*/tessaro-(.*)-\\d{8}-\\d{6}\\.html)\n$")))
      << r.out;
  std::string path = m[1];
  EXPECT_EQ(std::filesystem::path(path).parent_path(), std::filesystem::path(home.file("work")));
  EXPECT_TRUE(std::filesystem::exists(path));

  auto els = browser::elements(dom(path));
  ASSERT_GT(els.size(), 30u);
  expectInert(els);
  EXPECT_EQ(els[0].attrs["lang"], "it");
  EXPECT_EQ(texts(els, "dt").at(0), "File");
  auto h2 = texts(els, "h2");
  EXPECT_TRUE(has(h2, "Controlli"));
  EXPECT_TRUE(has(h2, "Certificato"));
  EXPECT_FALSE(has(h2, "Server"));
  EXPECT_FALSE(has(h2, "Dietro un captive portal (hotspot)"));
}

}  // namespace
