// The program on certificate files with the embedded root data: counts come
// from the data itself, never from this file.
#include <gtest/gtest.h>
#include <simdjson.h>

#include "messages/messages.h"
#include "store/rootdata.h"
#include "support/certgen.h"
#include "support/tool.h"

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
  // A pool root that the Linux list trusts and that is valid today.
  RootData data = RootData::embedded();  // the embedded data as the program sees it
  const auto& stores = data.stores();
  const Store* mozilla = nullptr;
  for (auto& s : stores)
    if (s.Family == "linux") mozilla = &s;
  ASSERT_NE(mozilla, nullptr);
  Cert root;
  for (auto& c : data.pool().all()) {
    const storeRoot* e = mozilla->entryFor(*c);
    if (e && e->Status == "trusted" && c->notAfter() > testcert::now() + testcert::days(30) &&
        e->DistrustAfter.empty()) {
      root = c;
      break;
    }
  }
  ASSERT_TRUE(root);
  TempDir home;
  std::string path = home.write("root.pem", testcert::pem(root));

  auto text = testtool::run({"-offline", "-all", path}, home);
  ASSERT_EQ(text.status, 0) << text.err;
  for (const char* heading : {"WHO IS LEFT OUT\n", "DOES YOUR MIKROTIK TRUST IT?", "CHECKS\n", "ALL VERSIONS"})
    EXPECT_NE(text.out.find(heading), std::string::npos) << heading;
  EXPECT_NE(text.out.find("\n  Linux         yes (current list)\n"), std::string::npos) << text.out;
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
    const storeRoot* e = s.entryFor(*root);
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
    for (const char* key : {"c_sct_none", "c_complete", "c_incomplete"})
      EXPECT_NE(std::string_view(c["text"]), tr("en", key)) << "no server-certificate lines for a root";

  auto text = testtool::run({"-offline", path}, home);
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("a root certificate: the verdicts say which systems carry it"), std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("  iOS / macOS   " + tr("en", "fam_from", {firstApple}) + "\n"), std::string::npos)
      << text.out;
}
