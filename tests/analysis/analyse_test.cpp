#include "analysis/analyse.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "fetch/aia.h"
#include "messages/messages.h"
#include "store/store_fixture.h"
#include "support/certgen.h"
#include "support/http_server.h"

using namespace tessaro;
using fixture::Entry;
using testcert::Issuer;

namespace {

Analysis analyseFile(const RootData& data, std::vector<Cert> served) {
  Analysis a;
  a.Source = "file";
  a.sentChain = std::move(served);
  a.ranAt = (int64_t)time(nullptr);
  a.AIA = complete(a.sentChain, data, std::chrono::seconds(2));
  analyse(a, data, "", "en");
  return a;
}

const Coverage& row(const Analysis& a, const std::string& version) {
  for (auto& c : a.Coverage)
    if (c.Version == version) return c;
  throw std::runtime_error("no row " + version);
}

std::vector<std::string> names(const std::vector<Cert>& certs) {
  std::vector<std::string> out;
  for (auto& c : certs) out.push_back(name(*c));
  return out;
}

}  // namespace

TEST(Analyse, CoveragePerStoreWithReasonsAndRoot) {
  Issuer root = testcert::makeCA("Root");
  Issuer mid = testcert::makeCA("Mid", &root);
  Cert leaf = testcert::makeLeaf("a.test", mid);
  RootData data = fixture::rootData({{"stores/linux/current.json", "linux", {Entry{root.cert}}},
                                     {"stores/windows/current.json", "windows", {Entry{root.cert, "blocked"}}},
                                     {"stores/apple/ios26-macos26.json", "apple", {Entry{root.cert, "always-ask"}}},
                                     {"stores/android/android-10.json", "android", {}}},
                                    {root.cert});
  Analysis a = analyseFile(data, {leaf, mid.cert});

  ASSERT_EQ(a.Coverage.size(), 4u);
  EXPECT_EQ(a.Coverage[0].Label, "Android 10");  // store order
  EXPECT_FALSE(a.Incomplete);
  EXPECT_TRUE(a.AIA.empty());
  for (auto& c : a.Coverage) EXPECT_EQ(c.OnlineVerdict, c.ServedVerdict) << c.Label;

  auto& android = row(a, "android-10");
  EXPECT_EQ(android.OnlineVerdict, "not-trusted");
  EXPECT_EQ(android.Why, std::vector<std::string>{tr("en", "p_no_path")});
  EXPECT_EQ(android.Root, "");
  auto& windows = row(a, "current");
  EXPECT_EQ(windows.Family, "windows");
  EXPECT_EQ(windows.OnlineVerdict, "not-trusted");
  EXPECT_EQ(windows.Why, std::vector<std::string>{tr("en", "p_blocked", {std::string("Root")})});
  EXPECT_EQ(windows.Root, "Root");
  auto& apple = row(a, "ios26-macos26");
  EXPECT_EQ(apple.OnlineVerdict, "ask");
  EXPECT_TRUE(apple.Why.empty());
  EXPECT_EQ(apple.Root, "Root");
  EXPECT_EQ(a.Coverage[3].OnlineVerdict, "trusted");
  EXPECT_TRUE(a.Coverage[3].Why.empty());

  ASSERT_EQ(a.Chains.size(), 1u);
  EXPECT_EQ(a.Chains[0].Path, (std::vector<std::string>{"a.test", "Mid"}));
  EXPECT_EQ(a.Chains[0].Stores, 1) << "ask does not count";
  EXPECT_TRUE(a.Chains[0].AllSent);
  EXPECT_EQ(a.Chains[0].Roots, std::vector<std::string>{"Root"});
  EXPECT_EQ(names(a.completedChain), (std::vector<std::string>{"a.test", "Mid"}));
  ASSERT_EQ(a.Families.size(), 4u);
  EXPECT_EQ(a.Leaf.Name, "a.test");
  ASSERT_EQ(a.Chain.size(), 2u);
}

TEST(Analyse, CrossSignedOptionsByCoverageThenLength) {
  // Only Android lacks New Root: the served cross-signed copy leads it to Old
  // Root. The others take that copy as New Root itself (same subject and
  // key), so the longer chain is an option through Android alone.
  Issuer oldRoot = testcert::makeCA("Old Root");
  Issuer newRoot = testcert::makeCA("New Root");
  Cert newByOld = testcert::crossSign(newRoot, oldRoot);
  Issuer mid = testcert::makeCA("Mid", &newRoot);
  Cert leaf = testcert::makeLeaf("a.test", mid);
  RootData data =
      fixture::rootData({{"stores/android/android-10.json", "android", {Entry{oldRoot.cert}}},
                         {"stores/linux/current.json", "linux", {Entry{oldRoot.cert}, Entry{newRoot.cert}}},
                         {"stores/windows/current.json", "windows", {Entry{oldRoot.cert}, Entry{newRoot.cert}}}},
                        {oldRoot.cert, newRoot.cert});
  Analysis a = analyseFile(data, {leaf, mid.cert, newByOld});
  ASSERT_EQ(a.Chains.size(), 2u);
  auto& longer = a.Chains[0];
  auto& shorter = a.Chains[1];
  EXPECT_EQ(longer.Path, (std::vector<std::string>{"a.test", "Mid", "New Root"}));
  EXPECT_EQ(longer.Stores, 3) << "counted over every family";
  EXPECT_EQ(longer.Roots, std::vector<std::string>{"Old Root"});
  EXPECT_EQ(shorter.Path, (std::vector<std::string>{"a.test", "Mid"}));
  EXPECT_EQ(shorter.Stores, 2);
  EXPECT_EQ(shorter.Roots, std::vector<std::string>{"New Root"});
  EXPECT_TRUE(longer.AllSent && shorter.AllSent);
  EXPECT_EQ(chainKey(longer.certs).size(), 48u);

  // Equal coverage: the shorter chain first. "Mid" exists twice with one key,
  // issued by the root and by a second intermediate.
  Issuer root = testcert::makeCA("Root");
  Issuer side = testcert::makeCA("Side", &root);
  Issuer direct = testcert::makeCA("Mid", &root);
  Cert viaSide = testcert::crossSign(direct, side);
  Cert leaf2 = testcert::makeLeaf("b.test", direct);
  data = fixture::rootData({{"stores/linux/current.json", "linux", {Entry{root.cert}}},
                            {"stores/windows/current.json", "windows", {Entry{root.cert}}}},
                           {root.cert});
  a = analyseFile(data, {leaf2, viaSide, side.cert, direct.cert});
  ASSERT_EQ(a.Chains.size(), 2u);
  EXPECT_EQ(a.Chains[0].Path, (std::vector<std::string>{"b.test", "Mid"}));
  EXPECT_EQ(a.Chains[1].Path, (std::vector<std::string>{"b.test", "Mid", "Side"}));
  EXPECT_EQ(a.Chains[0].Stores, a.Chains[1].Stores);
}

TEST(Analyse, LeafIssuedByRootIsOneServedOption) {
  Issuer root = testcert::makeCA("Root");
  Cert leaf = testcert::makeLeaf("a.test", root);
  RootData data = fixture::rootData({{"stores/linux/current.json", "linux", {Entry{root.cert}}},
                                     {"stores/android/android-10.json", "android", {Entry{root.cert}}}},
                                    {root.cert});
  Analysis a = analyseFile(data, {leaf});
  ASSERT_EQ(a.Chains.size(), 1u);
  EXPECT_EQ(a.Chains[0].Path, std::vector<std::string>{"a.test"});
  EXPECT_TRUE(a.Chains[0].AllSent);
  EXPECT_EQ(a.Chains[0].Stores, 2);
  EXPECT_EQ(a.Chains[0].Roots, std::vector<std::string>{"Root"}) << "each root name once";
  EXPECT_EQ(chainKey({}), "");
  EXPECT_EQ(chainKey({root.cert, leaf}), root.cert->fingerprint().substr(0, 16) + leaf->fingerprint().substr(0, 16));
}

TEST(Analyse, MissingIntermediateWithoutAIALink) {
  Issuer root = testcert::makeCA("Root");
  Issuer mid = testcert::makeCA("Mid", &root);
  Cert leaf = testcert::makeLeaf("a.test", mid);
  RootData data = fixture::rootData({{"stores/windows/current.json", "windows", {Entry{root.cert}}}}, {root.cert});
  Analysis a = analyseFile(data, {leaf});
  EXPECT_TRUE(a.Incomplete);
  ASSERT_EQ(a.AIA.size(), 1u);
  EXPECT_EQ(a.AIA[0].Err, "no AIA link");
  EXPECT_EQ(a.Coverage.at(0).OnlineVerdict, "not-trusted");
  EXPECT_TRUE(a.Chains.empty());
  EXPECT_EQ(recordJSON(a).find("\"chains\""), std::string::npos);
  EXPECT_EQ(names(a.completedChain), std::vector<std::string>{"a.test"});
}

TEST(Analyse, IntermediateFromAIAServesOnlineFamilies) {
  testhttp::Server server;
  Issuer root = testcert::makeCA("Root");
  Issuer mid = testcert::makeCA("Mid", &root);
  testcert::CertSpec s;
  s.subject = {{"CN", "a.test"}};
  s.key = testcert::ecKey();
  s.dns = {"a.test"};
  s.ekus = {"serverAuth"};
  s.scts = 2;
  s.aia = {server.url("mid.der")};
  Cert leaf = testcert::issue(s, &mid);
  testhttp::Reply reply;
  reply.body.assign(mid.cert->der().begin(), mid.cert->der().end());
  server.serve("/mid.der", reply);
  RootData data = fixture::rootData({{"stores/android/android-10.json", "android", {Entry{root.cert}}},
                                     {"stores/windows/current.json", "windows", {Entry{root.cert}}}},
                                    {root.cert});
  Analysis a = analyseFile(data, {leaf});
  EXPECT_TRUE(a.Incomplete);
  ASSERT_EQ(a.AIA.size(), 1u);
  EXPECT_EQ(a.AIA[0].Got, "Mid");
  for (auto& c : a.Coverage) {
    EXPECT_EQ(c.OnlineVerdict, "trusted") << c.Label;
    EXPECT_EQ(c.ServedVerdict, "not-trusted") << c.Label;
  }
  EXPECT_EQ(row(a, "current").countedVerdict(), "trusted");
  EXPECT_EQ(row(a, "android-10").countedVerdict(), "not-trusted");
  ASSERT_EQ(a.Chains.size(), 1u);
  EXPECT_FALSE(a.Chains[0].AllSent);
  EXPECT_EQ(a.Chains[0].Stores, 2);
  EXPECT_EQ(names(a.completedChain), (std::vector<std::string>{"a.test", "Mid"}));
}

TEST(Analyse, HandshakePerVersionForServerTargetsOnly) {
  Issuer root = testcert::makeCA("Root");
  Cert leaf = testcert::makeLeaf("a.test", root);
  std::string clients = R"({"clients": [
    {"family": "android", "version": "7.0", "min_tls": "TLSv1.0", "max_tls": "TLSv1.2", "tls13_default": false},
    {"family": "android", "version": "10", "min_tls": "TLSv1.0", "max_tls": "TLSv1.3", "tls13_default": true},
    {"family": "windows", "version": "7", "min_tls": "SSLv3", "max_tls": "TLSv1.0", "tls13_default": false},
    {"family": "windows", "version": "current", "max_tls": "TLSv1.3", "tls13_default": true}]})";
  RootData data = fixture::rootData({{"stores/android/android-7.0.json", "android", {Entry{root.cert}}},
                                     {"stores/android/android-10.json", "android", {Entry{root.cert}}},
                                     {"stores/android/android-11.json", "android", {Entry{root.cert}}},
                                     {"stores/windows/current.json", "windows", {Entry{root.cert}}}},
                                    {root.cert}, {{"clients.json", clients}});

  Analysis file = analyseFile(data, {leaf});
  for (auto& c : file.Coverage) EXPECT_EQ(c.Connects, "") << c.Label;
  EXPECT_TRUE(file.SharedStoreVersions.empty());
  EXPECT_EQ(recordJSON(file).find("connect"), std::string::npos);

  Analysis a;
  a.Source = "server";
  a.sentChain = {leaf};
  a.Server = Served{};
  a.Server->Versions = {"TLS 1.3"};
  a.ranAt = (int64_t)time(nullptr);
  a.AIA = complete(a.sentChain, data, std::chrono::seconds(2));
  analyse(a, data, "127.0.0.1", "en");
  EXPECT_EQ(row(a, "android-7.0").Connects, "no");
  EXPECT_EQ(row(a, "android-7.0").ConnectReason, "TLS 1.3 only, this system stops at TLS 1.2");
  EXPECT_EQ(row(a, "android-10").Connects, "unknown") << "suites not known";
  EXPECT_EQ(row(a, "android-11").Connects, "unknown");
  EXPECT_EQ(row(a, "android-11").ConnectReason, tr("en", "connect_unknown_row"));
  ASSERT_EQ(a.SharedStoreVersions.size(), 1u);
  EXPECT_EQ(a.SharedStoreVersions[0].Label, "Windows 7");
  EXPECT_EQ(a.SharedStoreVersions[0].Store, "current");
  EXPECT_EQ(a.SharedStoreVersions[0].ConnectReason, "TLS 1.3 only, this system stops at TLS 1.0");

  ASSERT_EQ(a.Families.size(), 2u);
  EXPECT_EQ(a.Families[0].Text, "from Android 10 on");
  EXPECT_EQ(a.Families[0].Handshake[0], "Android 7.0: trusted, but cannot connect: TLS 1.3 only, this system stops at TLS 1.2");
  EXPECT_EQ(a.Families[1].Text, "yes (current list)");
  EXPECT_EQ(a.Families[1].Handshake,
            std::vector<std::string>{"Windows 7: trusted, but cannot connect: TLS 1.3 only, this system stops at TLS 1.0"});

  std::string json = recordJSON(a);
  EXPECT_NE(json.find("\"served\": \"trusted\",\n      \"root\": \"Root\",\n      \"connects\": \"no\",\n"
                      "      \"connect_reason\": \"TLS 1.3 only, this system stops at TLS 1.2\"\n"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"state\": \"some\",\n      \"handshake\": [\n"), std::string::npos);
  EXPECT_NE(json.find("\"other_versions\": [\n    {\n      \"family\": \"windows\",\n      \"version\": \"7\",\n"
                      "      \"label\": \"Windows 7\",\n      \"store\": \"current\",\n      \"connects\": \"no\",\n"),
            std::string::npos);
}

// A distrust date counts only where the store's file states it: Mozilla's
// list carries them, a Debian release's ca-certificates bundle does not.
TEST(Analyse, DistrustDateOnTheStoreThatStatesIt) {
  Issuer root = testcert::makeCA("Cut Root");
  testcert::CertSpec lateSpec;
  lateSpec.subject = {{"CN", "late.test"}};
  lateSpec.dns = {"late.test"};
  lateSpec.notBefore = testcert::now() - testcert::days(10);
  Cert late = testcert::issue(lateSpec, &root);
  Entry cut{root.cert};
  cut.distrustAfter = "2020-01-01";
  RootData data = fixture::rootData({{"stores/linux/current.json", "linux", {cut}},
                                     {"stores/linux/debian-12.json", "linux", {Entry{root.cert}}}},
                                    {root.cert});
  Analysis a = analyseFile(data, {late});
  ASSERT_EQ(a.Coverage.size(), 2u);
  EXPECT_EQ(a.Coverage[0].Label, "Debian 12") << "releases before the current list";
  EXPECT_EQ(a.Coverage[0].ServedVerdict, "trusted");
  EXPECT_EQ(a.Coverage[1].ServedVerdict, "not-trusted");
  EXPECT_EQ(a.Coverage[1].Why,
            std::vector<std::string>{tr("en", "p_distrust", {std::string("Cut Root"), std::string("2020-01-01")})});
  ASSERT_EQ(a.Families.size(), 1u);
  EXPECT_EQ(a.Families[0].Text, "Debian 12: yes; Mozilla's current list: no (not for certificates issued after 2020-01-01)");
}

// What the chain lines say of a chain no store can follow: one row per
// case, with the chain_incomplete flag and the lines about the chain.
TEST(Analyse, ChainLinesNameTheRealCause) {
  Issuer root = testcert::makeCA("Known Root");
  Issuer impostor = testcert::makeCA("Known Root");  // the same name, another key
  Issuer privRoot = testcert::makeCA("Private Root");
  Issuer privMid = testcert::makeCA("Private Mid", &privRoot);
  Issuer forgedMid = testcert::makeCA("Forged Mid", &impostor);
  RootData data = fixture::rootData({{"stores/linux/current.json", "linux", {Entry{root.cert}}}}, {root.cert});
  auto chainLines = [](const Analysis& a) {
    std::vector<std::string> out;
    for (const Check& c : a.Checks)
      for (const char* k : {"c_complete", "c_incomplete", "c_complete_file", "c_incomplete_file", "c_no_root",
                            "c_unknown_root", "c_bad_signature"})
        if (c.key.key == k) out.push_back(c.key.key);
    return out;
  };
  struct Row {
    const char* what;
    std::vector<Cert> sent;
    bool incomplete;
    std::vector<std::string> lines;
  } rows[] = {
      // An intermediate naming a store root that did not sign it: the signature is the cause.
      {"intermediate not signed by the store root it names",
       {testcert::makeLeaf("a.test", forgedMid), forgedMid.cert}, false, {"c_complete_file", "c_bad_signature"}},
      // Private PKI: leaf and intermediate is all a client needs but the root (RFC 8446 4.4.2).
      {"private leaf and intermediate", {testcert::makeLeaf("a.test", privMid), privMid.cert}, false,
       {"c_complete_file", "c_no_root"}},
      // The leaf alone: its issuer, an intermediate, is missing (roots sign no leaves, BR 6.1.7);
      // without an AIA link nobody could send it, so the no-root line tells it alone.
      {"private leaf alone", {testcert::makeLeaf("a.test", privMid)}, true, {"c_no_root"}},
  };
  for (const Row& r : rows) {
    Analysis a = analyseFile(data, r.sent);
    EXPECT_EQ(a.Incomplete, r.incomplete) << r.what;
    EXPECT_EQ(chainLines(a), r.lines) << r.what;
  }
  Analysis forged = analyseFile(data, rows[0].sent);
  for (const Check& c : forged.Checks) {
    if (c.key.key == "c_bad_signature") {
      EXPECT_EQ(c.Text, "the signature of Forged Mid does not verify with the key of Known Root, the issuer it names: "
                        "no system can follow the chain there");
    }
  }
}
