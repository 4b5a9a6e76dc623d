// The program on certificate files with the embedded root data: counts come
// from the data itself, never from this file.
#include <gtest/gtest.h>
#include <simdjson.h>

#include "fetch/certinput.h"
#include "messages/messages.h"
#include "store/rootdata.h"
#include "support/certgen.h"
#include "support/tool.h"
#include "verify/verify.h"

using namespace tessaro;
using testtool::TempDir;

namespace {

simdjson::dom::element parse(simdjson::dom::parser& p, const std::string& text) {
  simdjson::dom::element doc;
  EXPECT_EQ(p.parse(text).get(doc), simdjson::SUCCESS) << text.substr(0, 200);
  return doc;
}

}  // namespace

TEST(EndToEnd, UnknownCAIsTrustedNowhere) {
  TempDir home;
  auto ca = testcert::makeCA("Tessaro Unknown Test CA");
  std::string path = home.write("leaf.pem", testcert::pemAll({testcert::makeLeaf("site.test", ca)}));
  size_t stores = RootData::embedded().stores().size();
  ASSERT_GT(stores, 0u);

  auto out = testtool::run({"-offline", "-json", path}, home);
  ASSERT_EQ(out.status, 0) << out.err;
  simdjson::dom::parser p;
  auto doc = parse(p, out.out);
  simdjson::dom::array coverage;
  ASSERT_EQ(doc["coverage"].get(coverage), simdjson::SUCCESS);
  EXPECT_EQ(coverage.size(), stores);
  for (auto row : coverage) {
    EXPECT_EQ(std::string_view(row["full"]), "not-trusted");
    EXPECT_EQ(std::string_view(row["served"]), "not-trusted");
    simdjson::dom::array why;
    ASSERT_EQ(row["why"].get(why), simdjson::SUCCESS);
    ASSERT_EQ(why.size(), 1u);
    EXPECT_EQ(std::string_view(why.at(0)), tr("en", "p_no_path"));
    EXPECT_EQ(row["root"].error(), simdjson::NO_SUCH_FIELD);
  }
  EXPECT_EQ(doc["chains"].error(), simdjson::NO_SUCH_FIELD);
  simdjson::dom::array families;
  ASSERT_EQ(doc["who_is_left_out"].get(families), simdjson::SUCCESS);
  for (auto f : families) EXPECT_EQ(std::string_view(f["state"]), "none");
}

TEST(EndToEnd, EmbeddedRootFullReport) {
  // A pool root that every Linux store trusts and that is valid today.
  RootData data = RootData::embedded();  // the embedded data as the program sees it
  const auto& stores = data.stores();
  std::vector<const Store*> linuxStores;
  for (auto& s : stores)
    if (s.Family == "linux") linuxStores.push_back(&s);
  ASSERT_FALSE(linuxStores.empty());
  auto trustedEverywhere = [&](const Certificate& c) {
    for (const Store* s : linuxStores) {
      std::optional<StoreRoot> e = s->entryFor(c);
      if (!e || e->Status != "trusted" || !e->DistrustAfter.empty()) return false;
    }
    return true;
  };
  Cert root;
  for (auto& c : data.pool().all()) {
    if (c->notAfter() > testcert::now() + testcert::days(30) && trustedEverywhere(*c)) {
      root = c;
      break;
    }
  }
  ASSERT_TRUE(root);
  // One list alone, or the releases with Mozilla's list after them.
  std::string linuxLine = "yes (current list)";
  if (linuxStores.size() > 1) {
    const std::string &first = linuxStores.front()->Label, &last = linuxStores[linuxStores.size() - 2]->Label;
    linuxLine = first + " to " + last.substr(last.find(' ') + 1) + ": yes; Mozilla's current list: yes";
  }
  TempDir home;
  std::string path = home.write("root.pem", testcert::pem(root));

  auto text = testtool::run({"-offline", "-all", path}, home);
  ASSERT_EQ(text.status, 0) << text.err;
  for (const char* heading : {"WHO IS LEFT OUT\n", "DOES YOUR MIKROTIK TRUST IT?", "CHECKS\n", "ALL VERSIONS"})
    EXPECT_NE(text.out.find(heading), std::string::npos) << heading;
  EXPECT_NE(text.out.find("\n  Linux         " + linuxLine + "\n"), std::string::npos) << text.out;
  for (auto& s : stores) EXPECT_NE(text.out.find("\n  " + s.Label + " "), std::string::npos) << s.Label;

  auto json = testtool::run({"-offline", "-json", path}, home);
  ASSERT_EQ(json.status, 0) << json.err;
  simdjson::dom::parser p;
  auto doc = parse(p, json.out);
  simdjson::dom::array coverage, chains, families;
  ASSERT_EQ(doc["coverage"].get(coverage), simdjson::SUCCESS);
  EXPECT_EQ(coverage.size(), stores.size());
  ASSERT_EQ(doc["who_is_left_out"].get(families), simdjson::SUCCESS);
  EXPECT_GT(families.size(), 0u);
  ASSERT_EQ(doc["chains"].get(chains), simdjson::SUCCESS);
  ASSERT_GE(chains.size(), 1u);
  simdjson::dom::array firstPath;
  ASSERT_EQ(chains.at(0)["path"].get(firstPath), simdjson::SUCCESS);
  EXPECT_EQ(firstPath.size(), 1u) << "the root itself, no intermediates";
  EXPECT_TRUE(bool(chains.at(0)["served"]));
}

TEST(EndToEnd, RootAsTheTargetIsJudgedByTheStoresThatCarryIt) {
  RootData data = RootData::embedded();
  const auto& stores = data.stores();
  Cert root;
  for (auto& c : data.pool().all())
    if (name(*c) == "ISRG Root X1" && c->selfIssued()) root = c;
  if (!root) GTEST_SKIP() << "the root data holds no ISRG Root X1";
  TempDir home;
  std::string path = home.write("isrg.pem", testcert::pem(root));

  auto json = testtool::run({"-offline", "-json", path}, home);
  ASSERT_EQ(json.status, 0) << json.err;
  simdjson::dom::parser p;
  auto doc = parse(p, json.out);
  simdjson::dom::array coverage, checks;
  ASSERT_EQ(doc["coverage"].get(coverage), simdjson::SUCCESS);
  ASSERT_EQ(coverage.size(), stores.size());
  std::string firstApple;
  size_t i = 0;
  for (auto row : coverage) {
    const Store& s = stores[i++];
    std::optional<StoreRoot> e = s.entryFor(*root);
    bool carried = e && e->Status == "trusted" && e->DistrustAfter.empty();
    if (s.Family == "apple" && carried) {
      if (firstApple.empty()) firstApple = s.Label;
      EXPECT_EQ(std::string_view(row["full"]), "trusted") << s.Label << ": a root needs no SAN, EKU or SCT";
    }
    if (!e) {
      EXPECT_EQ(std::string_view(row["full"]), "not-trusted") << s.Label;
    }
  }
  ASSERT_FALSE(firstApple.empty());
  ASSERT_EQ(doc["checks"].get(checks), simdjson::SUCCESS);
  for (auto c : checks)
    for (const char* key : {"c_sct_none", "c_complete", "c_incomplete", "c_complete_file", "c_incomplete_file"})
      EXPECT_NE(std::string_view(c["text"]), tr("en", key)) << "no server-certificate lines for a root";

  auto text = testtool::run({"-offline", path}, home);
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("a root certificate: the verdicts say which systems carry it"), std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("  iOS / macOS   " + tr("en", "fam_from", {firstApple}) + "\n"), std::string::npos)
      << text.out;
}

namespace {

std::string shell(const std::string& cmd, int* status) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  *status = pclose(p);
  return out;
}

}  // namespace

// Deep private hierarchies under one's own root, as `openssl verify` judges
// them; a chain longer than a path may be is named where its search stops,
// not at its top (which the root signed).
TEST(EndToEnd, DeepChainsUnderOwnRoot) {
  struct Case {
    int mids;
    bool trusted;
    std::string stop;  // the certificate named by c_too_long
  };
  const Case cases[] = {{6, true, ""}, {9, true, ""}, {20, false, "Depth CA 6"}};
  for (const Case& c : cases) {
    TempDir home;
    auto root = testcert::makeCA("Depth Root");
    std::vector<testcert::Issuer> up{root};
    for (int i = 1; i <= c.mids; i++) up.push_back(testcert::makeCA("Depth CA " + std::to_string(i), &up.back()));
    std::vector<Cert> served{testcert::makeLeaf("deep.site.test", up.back())};
    for (int i = c.mids; i >= 1; i--) served.push_back(up[i].cert);
    std::string chain = home.write("chain.pem", testcert::pemAll(served));
    std::string rootFile = home.write("root.pem", testcert::pem(root.cert));

    int status = -1;
    std::string verify = shell("openssl verify -CAfile '" + rootFile + "' -untrusted '" + chain + "' '" + chain + "'", &status);
    EXPECT_EQ(status, 0) << c.mids << ": " << verify;

    auto out = testtool::run({"-offline", "-json", "-roots", rootFile, chain}, home);
    ASSERT_EQ(out.status, 0) << out.err;
    simdjson::dom::parser p;
    auto doc = parse(p, out.out);
    std::string own;
    for (auto row : doc["coverage"].get_array())
      if (std::string_view(row["family"]) == "own") own = std::string(std::string_view(row["served"]));
    EXPECT_EQ(own, c.trusted ? "trusted" : "not-trusted") << c.mids;
    std::vector<std::string> tooLong, noRoot;
    for (auto check : doc["checks"].get_array()) {
      std::string_view key;
      if (check["key"].get(key) != simdjson::SUCCESS) continue;
      if (key == "c_too_long") tooLong.emplace_back(std::string_view(check["text"]));
      if (key == "c_no_root") noRoot.emplace_back(std::string_view(check["text"]));
    }
    EXPECT_TRUE(noRoot.empty()) << c.mids << ": " << noRoot.front();
    if (c.stop.empty()) {
      EXPECT_TRUE(tooLong.empty()) << c.mids;
    } else {
      ASSERT_EQ(tooLong.size(), 1u) << out.out.substr(0, 400);
      EXPECT_EQ(tooLong[0], tr("en", "c_too_long", {(int64_t)kMaxPathLength, c.stop}));
    }
  }
}

// Roots Mozilla took website trust from that every Debian release still
// installs: trusted on each release, not on Mozilla's list, in every output
// and in the gate. The expectations come from the data files.
TEST(EndToEnd, RootsDebianKeepsAndMozillaRemoved) {
  RootData data = RootData::embedded();
  std::vector<const Store*> releases;
  const Store* mozilla = nullptr;
  for (const Store& s : data.stores())
    if (s.Family == "linux" && s.Version == "current")
      mozilla = &s;
    else if (s.Family == "linux")
      releases.push_back(&s);
  if (releases.empty() || !mozilla) GTEST_SKIP() << "the root data holds no Debian release beside Mozilla's list";

  for (const char* file : {"DigiCert_Global_Root_CA.crt", "GlobalSign_Root_CA.crt"}) {
    std::string path = std::string("/usr/share/ca-certificates/mozilla/") + file;
    if (testtool::readFile(path).empty()) GTEST_SKIP() << "no " << path;
    auto certs = readCerts(path);
    ASSERT_TRUE(certs.ok() && certs.value.size() == 1) << path;
    const Certificate& root = *certs.value.front();
    for (const Store* s : releases) {
      std::optional<StoreRoot> e = s->entryFor(root);
      ASSERT_TRUE(e && e->Status == "trusted") << s->Label << " should list " << file;
    }
    std::optional<StoreRoot> gone = mozilla->entryFor(root);
    ASSERT_TRUE(gone && gone->Status == "no-websites") << file;

    TempDir home;
    bool isolated = false;
    auto text = testtool::runOffNetwork({"-offline", "-all", path}, home, isolated, testtool::wideTerminal());
    if (!isolated) GTEST_SKIP() << "no network namespace: " << text.err;
    ASSERT_EQ(text.status, 0) << text.err;
    const std::string first = releases.front()->Label, last = releases.back()->Label;
    const std::string line = first + " to " + last.substr(last.find(' ') + 1) +
                             ": yes; Mozilla's current list: no (website trust removed)";
    EXPECT_NE(text.out.find("\n  Linux         " + line + "\n"), std::string::npos) << text.out;
    for (const Store* s : releases) EXPECT_NE(text.out.find("\n  " + s->Label + " "), std::string::npos) << s->Label;
    EXPECT_NE(text.out.find("\n  " + mozilla->Label + " ✗       ✗  " +
                            tr("en", "p_no_web", {name(root)})),
              std::string::npos)
        << text.out;

    auto json = testtool::runOffNetwork({"-offline", "-json", path}, home, isolated);
    ASSERT_EQ(json.status, 0) << json.err;
    simdjson::dom::parser p;
    auto doc = parse(p, json.out);
    std::vector<std::pair<std::string, std::string>> linuxRows;
    for (auto row : doc["coverage"].get_array())
      if (std::string_view(row["family"]) == "linux")
        linuxRows.emplace_back(std::string(std::string_view(row["label"])), std::string(std::string_view(row["served"])));
    std::vector<std::pair<std::string, std::string>> want;
    for (const Store* s : releases) want.emplace_back(s->Label, "trusted");
    want.emplace_back(mozilla->Label, "not-trusted");
    EXPECT_EQ(linuxRows, want) << file;
    for (auto f : doc["who_is_left_out"].get_array())
      if (std::string_view(f["family"]) == "linux") {
        EXPECT_EQ(std::string_view(f["summary"]), line);
        EXPECT_EQ(std::string_view(f["state"]), "some");
      }

    std::string report = home.file("report.html");
    auto html = testtool::runOffNetwork({"-offline", "-lang", "it", "-report", report, path}, home, isolated);
    ASSERT_EQ(html.status, 0) << html.err;
    std::string page = testtool::readFile(report);
    EXPECT_NE(page.find("da " + first + " a " + last.substr(last.find(' ') + 1) +
                        ": sì; lista attuale di Mozilla: no (fiducia per i siti web rimossa)"),
              std::string::npos)
        << "the card in the report's language";
    for (const Store* s : releases) EXPECT_NE(page.find(s->Label), std::string::npos) << s->Label;

    std::string releaseGate = "linux>=" + releases[releases.size() / 2]->Version;
    auto pass = testtool::runOffNetwork({"-offline", "-require", releaseGate, path}, home, isolated);
    EXPECT_EQ(pass.status, 0) << releaseGate << ": " << pass.err;
    auto fail = testtool::runOffNetwork({"-offline", "-require", "linux", path}, home, isolated);
    EXPECT_EQ(fail.status, 3);
    EXPECT_EQ(fail.err, "tessaro: require linux: " + mozilla->Label + " not trusted: " +
                            tr("en", "p_no_web", {name(root)}) + "\n");
  }
}
