// Who can connect, against real loopback servers: `openssl s_server` set up to
// separate the system versions, probed for real, judged with the shipped
// client table and stores that trust the test CA under every shipped store
// file name. What each version should do is worked out here from the rows of
// clients.json, never written down; the program end to end closes the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <iostream>
#include <sstream>

#include "../update/testkeys.h"
#include "analysis/analyse.h"
#include "analysis/connect.h"
#include "bundle/pack.h"
#include "fetch/aia.h"
#include "fetch/probe.h"
#include "store/rootdata.h"
#include "store/store_fixture.h"
#include "support/http_server.h"
#include "tls/test_servers.h"

using namespace tessaro;
using namespace std::chrono_literals;

namespace {

// The shipped store file names, each trusting only the test CA, with the
// shipped clients.json.
DataFiles trustingData(const testsrv::Identity& id) {
  DataFiles files;
  files["VERSION"] = "9999-12-31\n";
  files["os-roots.pem"] = testcert::pem(id.ca.cert);
  for (const auto& [name, text] : embeddedFiles().first) {
    if (name.rfind("stores/", 0) != 0) continue;
    size_t slash = name.find('/', 7);
    std::string family = slash == std::string::npos ? "routeros" : name.substr(7, slash - 7);
    files[name] = fixture::storeJSON(family, {fixture::Entry{id.ca.cert}});
  }
  files["clients.json"] = testtool::readFile(std::string(TESSARO_TEST_DATA_DIR) + "/clients.json");
  return files;
}

bool has(const std::optional<std::vector<std::string>>& list, const std::string& s) {
  return list && std::find(list->begin(), list->end(), s) != list->end();
}

uint16_t code(const std::optional<std::string>& v) { return v ? versionCode(*v) : 0; }

// Whether the row's default offer includes TLS 1.2: "yes", "no" or "unknown".
std::string offers12(const ClientRow& r) {
  if (!r.MaxTLS) return "unknown";
  if (code(r.MaxTLS) < 0x0303) return "no";
  if (r.MinTLS) return code(r.MinTLS) <= 0x0303 ? "yes" : "no";
  return r.Suites12 && !r.Suites12->empty() ? "yes" : "unknown";
}

// What a TLS 1.2 server accepting only `suites` (and, for ECDHE, only
// `curve`) should get from the row.
std::string expect12(const ClientRow& r, const std::vector<std::string>& suites, const std::string& curve) {
  if (std::string v = offers12(r); v != "yes") return v;
  if (!r.Suites12) {
    bool dheOnly = std::all_of(suites.begin(), suites.end(), [](auto& s) { return s.rfind("TLS_DHE_", 0) == 0; });
    return dheOnly && r.FFDHE == false ? "no" : "unknown";
  }
  bool common = std::any_of(suites.begin(), suites.end(), [&](auto& s) { return has(r.Suites12, s); });
  if (!common) return "no";
  if (curve.empty()) return "yes";
  if (!r.Groups) return "unknown";
  if (has(r.Groups, curve)) return "yes";
  return r.partial("groups") ? "unknown" : "no";
}

std::string expectTLS13Only(const ClientRow& r) {
  if (!r.MaxTLS) return "unknown";
  if (code(r.MaxTLS) < 0x0304 || r.TLS13Default == false) return "no";
  if (!r.TLS13Default || !r.Suites13 || !r.Groups) return "unknown";
  return "yes";  // s_server takes the three suites and every classic group
}

const std::vector<std::string> kDHE = {"TLS_DHE_RSA_WITH_AES_128_GCM_SHA256", "TLS_DHE_RSA_WITH_AES_256_GCM_SHA384"};
const std::vector<std::string> kECDHE = {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256",
                                         "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384"};

struct ServerCase {
  const char* what;
  std::vector<std::string> args;  // s_server options
  std::function<std::string(const ClientRow&)> expect;
};

// Known rows connect to an ordinary server, unless their versions stop below TLS 1.2.
std::string expectDefault(const ClientRow& r) {
  if (r.MaxTLS && code(r.MaxTLS) < 0x0303) return "no";
  bool tls13 = code(r.MaxTLS) == 0x0304 && r.TLS13Default == true;
  bool known = r.MaxTLS && (tls13 ? r.Suites13 && r.Groups : r.Suites12 && r.Groups && offers12(r) == "yes");
  return known ? "yes" : "unknown-or-yes";
}

const ServerCase kCases[] = {
    {"TLS 1.3 only", {"-tls1_3"}, expectTLS13Only},
    {"TLS 1.2, DHE suites only",
     {"-tls1_2", "-cipher", "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384"},
     [](const ClientRow& r) { return expect12(r, kDHE, ""); }},
    {"TLS 1.2, ECDHE on P-521 only",
     {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384", "-groups", "P-521"},
     [](const ClientRow& r) { return expect12(r, kECDHE, "secp521r1"); }},
    {"TLS 1.2 and 1.3, defaults", {}, expectDefault},
};

// The trusting data set for the analyses.
RootData trusting(const testsrv::Identity& id) { return RootData::fromFiles(trustingData(id)); }

// Probes an s_server with `args` and analyses what it served.
Analysis probeAndAnalyse(const RootData& data, const testsrv::Identity& id, const ServerCase& c) {
  Analysis a;
  testsrv::SServer srv(id, c.args);
  EXPECT_FALSE(srv.port().empty()) << c.what << "\n" << srv.log();
  auto served = fetchServed("127.0.0.1", srv.port(), 5s);
  EXPECT_TRUE(served.ok()) << c.what << ": " << served.error.value_or("");
  if (!served.ok()) return a;
  a.Source = "server";
  a.sentChain = served.value.chain;
  a.Server = served.value;
  a.ranAt = (int64_t)time(nullptr);
  a.AIA = complete(a.sentChain, data, 5s);
  analyse(a, data, "127.0.0.1", "en");
  return a;
}

struct Tally {
  int yes = 0, no = 0, unknown = 0;
};

}  // namespace

TEST(ConnectServers, EachVersionAgainstTheDataFilesRows) {
  testtool::TempDir dir;
  testsrv::Identity id(dir);
  RootData data = trusting(id);
  ASSERT_FALSE(data.clientRows().empty());

  for (const auto& c : kCases) {
    Analysis a = probeAndAnalyse(data, id, c);

    std::map<std::string, Tally> perFamily;
    const auto& stores = data.stores();
    ASSERT_EQ(stores.size(), a.Coverage.size());
    auto judge = [&](const std::string& label, const std::string& family, const ClientRow* row,
                     const std::string& got, const std::string& reason) {
      ASSERT_TRUE(row) << label;
      std::string want = c.expect(*row);
      // Handshakes lost on a loaded machine leave the answer open, never turned round.
      bool lost = a.Server->Partial || !a.Server->Untested.empty();
      if (want == "unknown-or-yes" || (lost && got == "unknown"))
        EXPECT_NE(got, want == "no" ? "yes" : "no") << c.what << ", " << label << ": " << reason;
      else
        EXPECT_EQ(got, want) << c.what << ", " << label << ": " << reason;
      Tally& t = perFamily[family];
      (got == "yes" ? t.yes : got == "no" ? t.no : t.unknown)++;
    };
    for (size_t i = 0; i < stores.size(); i++)
      judge(a.Coverage[i].Label, a.Coverage[i].Family, data.clientFor(stores[i]), a.Coverage[i].Connects,
            a.Coverage[i].ConnectReason);
    for (const auto& o : a.SharedStoreVersions)
      judge(o.Label, o.Family, data.clientFor(o.Family, o.Version), o.Connects, o.ConnectReason);

    // For the closing note: the results per family.
    std::cout << "[ connect  ] " << c.what << ":";
    for (const auto& [family, t] : perFamily)
      std::cout << " " << family << " " << t.yes << " yes/" << t.no << " no/" << t.unknown << " unknown;";
    std::cout << "\n";
  }
}

TEST(ConnectServers, ReasonsNameTheCause) {
  testtool::TempDir dir;
  testsrv::Identity id(dir);
  RootData data = trusting(id);
  struct Want {
    const char* version;  // a store version of the shipped data
    std::string reasonKey;
  };
  const std::pair<const ServerCase*, std::vector<Want>> checks[] = {
      {&kCases[0], {{"android-7.0", "connect_only"}, {"android-10", "connect_ok"}}},
      {&kCases[1], {{"android-7.0", "connect_ok"}, {"android-8.0", "connect_no_dhe"}}},
      {&kCases[2], {{"android-7.1.1", "connect_ok"}, {"android-9", "connect_no_group"}}},
  };
  for (const auto& [c, wants] : checks) {
    Analysis a = probeAndAnalyse(data, id, *c);
    for (const auto& w : wants) {
      auto it = std::find_if(a.Coverage.begin(), a.Coverage.end(), [&](auto& r) { return r.Version == w.version; });
      ASSERT_NE(it, a.Coverage.end()) << w.version;
      bool lost = a.Server->Partial || !a.Server->Untested.empty();  // then a refusal is not proven
      if (lost && it->Connects != "yes" && w.reasonKey != "connect_ok")
        EXPECT_EQ(it->connectKey.key, "connect_unknown_server") << c->what << ", " << w.version;
      else
        EXPECT_EQ(it->connectKey.key, w.reasonKey) << c->what << ", " << w.version << ": " << it->ConnectReason;
    }
  }
}


// nginx with an ECDSA P-256 certificate and only P-384 for the key exchange
// (an old hardening recipe), TLS 1.2 only: a row connects when it offers one
// of the suites, P-384 and P-256 (for the signature), as s_client finds them.
TEST(ConnectServers, EcdsaServerWithAnotherKeyExchangeCurve) {
  if (system("nginx -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "nginx is not installed (apt-get install nginx-light)";
  testtool::TempDir dir, prefix;
  testsrv::Identity id(dir, {"localhost"}, testcert::ecKey("P-256"));
  RootData data = trusting(id);
  testsrv::NginxServer srv(prefix, id, "ssl_protocols TLSv1.2; ssl_ecdh_curve secp384r1;");
  ASSERT_FALSE(srv.port().empty()) << srv.log();
  const std::string connect = "openssl s_client -connect 127.0.0.1:" + srv.port() + " -tls1_2 ";

  std::vector<std::string> suites;  // IANA names
  std::istringstream list(testsrv::commandOutput("openssl ciphers -stdname -tls1_2 'aECDSA:@SECLEVEL=0'"));
  for (std::string iana, dash, name, rest; list >> iana >> dash >> name && std::getline(list, rest);)
    if (testsrv::commandOutput(connect + "-groups P-256:P-384 -cipher " + name).find("Cipher is " + name) != std::string::npos)
      suites.push_back(iana);
  ASSERT_FALSE(suites.empty());
  std::vector<std::string> groups;  // as clients.json names them
  for (auto [row, ours] : {std::pair{"x25519", "X25519"}, {"secp256r1", "P-256"}, {"secp384r1", "P-384"},
                           {"secp521r1", "P-521"}}) {
    std::string offer = std::string(ours) == "P-256" ? "P-256" : std::string(ours) + ":P-256";
    std::string seen = testsrv::commandOutput(connect + "-groups " + offer);
    auto at = seen.find("Server Temp Key: ");
    std::string temp = at == std::string::npos ? "" : seen.substr(at, seen.find('\n', at) - at);
    if (temp.find(row == std::string("x25519") ? "X25519" : row == std::string("secp256r1") ? "prime256v1" : row) !=
        std::string::npos)
      groups.push_back(row);
  }
  ASSERT_EQ(groups, std::vector<std::string>{"secp384r1"});
  // Without the certificate's curve s_client gets nothing.
  EXPECT_EQ(testsrv::commandOutput(connect + "-groups P-384").find("Cipher is ECDHE"), std::string::npos);

  auto served = fetchServed("127.0.0.1", srv.port(), 5s);
  ASSERT_TRUE(served.ok()) << *served.error;
  EXPECT_EQ(served.value.Groups.at("TLS 1.2"), std::vector<std::string>{"P-384"});
  Analysis a;
  a.Source = "server";
  a.sentChain = served.value.chain;
  a.Server = served.value;
  a.ranAt = (int64_t)time(nullptr);
  a.AIA = complete(a.sentChain, data, 5s);
  analyse(a, data, "127.0.0.1", "en");

  auto expect = [&](const ClientRow& r) -> std::string {
    if (std::string v = offers12(r); v != "yes") return v;
    if (!r.Suites12) return "unknown";
    if (std::none_of(suites.begin(), suites.end(), [&](auto& s) { return has(r.Suites12, s); })) return "no";
    if (!r.Groups) return "unknown";
    bool kex = std::any_of(groups.begin(), groups.end(), [&](auto& g) { return has(r.Groups, g); });
    if (!kex || !has(r.Groups, "secp256r1")) return r.partial("groups") ? "unknown" : "no";
    if (r.Sigalgs && std::none_of(r.Sigalgs->begin(), r.Sigalgs->end(), [](auto& s) { return s.rfind("ecdsa_", 0) == 0; }))
      return "no";
    return "yes";
  };
  int yes = 0;
  auto judge = [&](const std::string& label, const ClientRow* row, const std::string& got, const std::string& why) {
    ASSERT_TRUE(row) << label;
    EXPECT_EQ(got, expect(*row)) << label << ": " << why;
    yes += got == "yes";
  };
  const auto& stores = data.stores();
  for (size_t i = 0; i < stores.size(); i++)
    judge(a.Coverage[i].Label, data.clientFor(stores[i]), a.Coverage[i].Connects, a.Coverage[i].ConnectReason);
  for (const auto& o : a.SharedStoreVersions)
    judge(o.Label, data.clientFor(o.Family, o.Version), o.Connects, o.ConnectReason);
  EXPECT_GT(yes, 0);
  std::cout << "[ connect  ] ECDSA P-256, key exchange on P-384: " << yes << " versions connect\n";
}

// The acceptance run: the program itself with a test-signed bundle of the
// trusting data, against a TLS 1.3-only server.
TEST(ConnectServers, ProgramOnATLS13OnlyServer) {
  if (!testkeys::available()) GTEST_SKIP() << "needs the tessaro_testkeys build";
  testtool::TempDir home;
  testsrv::Identity id(home);
  testhttp::Server bundles;
  std::string bundle = gzipBytes(bundleDocument(testtool::dataDate(1), trustingData(id))).value;
  bundles.serve("/tessaro/roots.json.gz", {200, bundle, {}});
  bundles.serve("/tessaro/roots.json.gz.sig", {200, testkeys::sign(bundle), {}});
  testsrv::SServer srv(id, {"-tls1_3"});
  std::map<std::string, std::string> env = {{"TESSARO_BUNDLE_URL", bundles.url("/tessaro/roots.json.gz")}};

  // Which Android versions stop below TLS 1.3, from the data.
  RootData data = trusting(id);
  std::vector<std::string> stopped, reach;
  for (const Store& s : data.stores()) {
    if (s.Family != "android") continue;
    const ClientRow* r = data.clientFor(s);
    ASSERT_TRUE(r && r->MaxTLS) << s.Label;
    (versionCode(*r->MaxTLS) < 0x0304 ? stopped : reach).push_back(s.Label);
  }
  ASSERT_FALSE(stopped.empty());
  ASSERT_FALSE(reach.empty());

  testtool::Env wide = testtool::wideTerminal();
  wide.program = testkeys::binary();
  wide.vars.insert(env.begin(), env.end());
  auto text = testtool::run({"-no-ct", "127.0.0.1:" + srv.port()}, home, wide);
  ASSERT_EQ(text.status, 0) << text.err;
  std::string span = stopped.front() + "–" + stopped.back().substr(stopped.back().find(' ') + 1);
  EXPECT_NE(text.out.find("\n  Android       from " + reach.front() + " on\n                " + span +
                          ": trusted, but cannot connect: TLS 1.3 only, this system stops at TLS 1.2\n"),
            std::string::npos)
      << text.out;

  auto json = testkeys::run(testkeys::binary(), {"-no-ct", "-json", "127.0.0.1:" + srv.port()}, home, env);
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("\"connects\": \"no\",\n      \"connect_reason\": \"TLS 1.3 only, this system stops at "
                          "TLS 1.2\""),
            std::string::npos);
  EXPECT_NE(json.out.find("\"connects\": \"unknown\""), std::string::npos) << "rows with null fields";
}

// A server with its own order: the suite a row's reason names is the one
// s_client gets offering that row's suites and groups, for every row.
TEST(ConnectServers, TheSuiteNamedIsTheServersPickAmongTheRowsSuites) {
  testtool::TempDir dir;
  testsrv::Identity id(dir);
  RootData data = trusting(id);
  const ServerCase ordered = {
      "TLS 1.2 in the server's order",
      {"-tls1_2", "-serverpref", "-cipher",
       "ECDHE-RSA-CHACHA20-POLY1305:ECDHE-RSA-AES256-SHA:ECDHE-RSA-AES256-GCM-SHA384:AES128-SHA:"
       "ECDHE-RSA-AES128-GCM-SHA256:@SECLEVEL=0"},
      nullptr};
  testsrv::SServer srv(id, ordered.args);
  ASSERT_FALSE(srv.port().empty()) << srv.log();
  auto served = fetchServed("127.0.0.1", srv.port(), 5s);
  ASSERT_TRUE(served.ok()) << *served.error;
  ASSERT_TRUE(served.value.ServerOrder.count("TLS 1.2") && served.value.ServerOrder.at("TLS 1.2"));
  Analysis a;
  a.Source = "server";
  a.sentChain = served.value.chain;
  a.Server = served.value;
  analyse(a, data, "127.0.0.1", "en");

  std::map<std::string, std::string> opensslName;  // IANA -> OpenSSL
  for (const tls::SuiteDesc& d : tls::offerableSuites(0x0303)) opensslName[d.iana] = d.openssl;
  std::map<std::string, std::string> picks;  // s_client's pick per offer
  int compared = 0;
  const auto& stores = data.stores();
  for (size_t i = 0; i < stores.size(); i++) {
    const Coverage& c = a.Coverage[i];
    const ClientRow* row = data.clientFor(stores[i]);
    // A row whose offer is only partly known names no suite.
    if (c.connectKey.key == "connect_ok_version") continue;
    if (c.Connects != "yes" || !row || !row->Suites12 || !row->Groups) continue;
    std::string ciphers, groups;
    for (const auto& s : *row->Suites12)
      if (opensslName.count(s)) ciphers += (ciphers.empty() ? "" : ":") + opensslName[s];
    for (const auto& g : *row->Groups)
      if (g == "x25519" || g == "secp256r1" || g == "secp384r1" || g == "secp521r1") groups += (groups.empty() ? "" : ":") + g;
    std::string offer = "-cipher '" + ciphers + ":@SECLEVEL=0' -groups " + groups;
    if (!picks.count(offer)) {
      std::string out = testsrv::commandOutput("openssl s_client -connect 127.0.0.1:" + srv.port() + " -tls1_2 " + offer);
      auto at = out.find("Cipher is ");
      picks[offer] = at == std::string::npos ? "" : out.substr(at + 10, out.find('\n', at) - at - 10);
    }
    std::string iana;
    for (const auto& [standard, name] : opensslName)
      if (name == picks[offer]) iana = standard;
    ASSERT_FALSE(iana.empty()) << c.Label << ": s_client got no suite with " << offer;
    EXPECT_NE(c.ConnectReason.find(" " + iana + " "), std::string::npos) << c.Label << ": " << c.ConnectReason;
    compared++;
  }
  EXPECT_GT(compared, 10);
  std::cout << "[ connect  ] server order: " << compared << " rows, " << picks.size() << " offers, each the suite s_client gets\n";
}
