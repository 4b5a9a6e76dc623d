#include "ct/ct.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "json/writer.h"
#include "record/record.h"
#include "support/http_server.h"

using namespace std::chrono_literals;
using namespace tessaro;

namespace {

const char* kQuery = "include_subdomains=true&expand=dns_names&expand=issuer&domain=";

struct Issuance {
  std::string id, sha, friendly, issuerName, notBefore = "2025-01-01T00:00:00Z", notAfter = "2025-04-01T00:00:00Z";
  std::vector<std::string> names = {"example.com"};
  bool revoked = false;
};

std::string page(const std::vector<Issuance>& list) {
  json::Value a = json::Value::array();
  for (auto& i : list) {
    json::Value issuer = json::Value::object();
    issuer.set("friendly_name", json::Value::string(i.friendly));
    issuer.set("name", json::Value::string(i.issuerName));
    json::Value names = json::Value::array();
    for (auto& n : i.names) names.push(json::Value::string(n));
    json::Value o = json::Value::object();
    o.set("id", json::Value::string(i.id));
    o.set("tbs_sha256", json::Value::string("ignored"));
    o.set("cert_sha256", json::Value::string(i.sha));
    o.set("dns_names", std::move(names));
    o.set("issuer", std::move(issuer));
    o.set("not_before", json::Value::string(i.notBefore));
    o.set("not_after", json::Value::string(i.notAfter));
    o.set("revoked", json::Value::boolean(i.revoked));
    a.push(std::move(o));
  }
  return a.dump();
}

std::vector<Issuance> numbered(int from, int count) {
  std::vector<Issuance> out;
  for (int i = from; i < from + count; i++) {
    Issuance is;
    is.id = std::to_string(1000 + i);
    is.sha = "sha" + std::to_string(i);
    is.friendly = "Issuer " + std::to_string(i % 3);
    is.names = {"h" + std::to_string(i) + ".example.com"};
    out.push_back(is);
  }
  return out;
}

// A Cert Spotter stand-in on loopback, named by the environment as the program reads it.
struct CTServer {
  testhttp::Server server;
  std::vector<std::string> pages;  // by request number; past the end: []
  std::map<size_t, testhttp::Reply> special;
  std::string saved;
  bool hadSaved = false;

  CTServer() {
    if (const char* v = getenv("TESSARO_CT_BASE_URL")) saved = v, hadSaved = true;
    setenv("TESSARO_CT_BASE_URL", ("http://127.0.0.1:" + std::to_string(server.port())).c_str(), 1);
    server.route("/v1/issuances", [this](const testhttp::Request&) {
      size_t n = server.count("/v1/issuances") - 1;  // this request is already logged
      if (special.count(n)) return special[n];
      return testhttp::Reply{200, n < pages.size() ? pages[n] : "[]", {}};
    });
  }
  ~CTServer() { hadSaved ? setenv("TESSARO_CT_BASE_URL", saved.c_str(), 1) : unsetenv("TESSARO_CT_BASE_URL"); }
  std::vector<std::string> queries() const {
    std::vector<std::string> q;
    for (auto& r : server.log()) q.push_back(r.query);
    return q;
  }
};

}  // namespace

TEST(BaseDomain, RegisteredDomainRule) {
  struct {
    const char* host;
    const char* want;
  } cases[] = {
      {"www.shop.co.uk", "shop.co.uk"},   {"www.shop.com.au", "shop.com.au"}, {"a.b.shop.de", "shop.de"},
      {"www.shop.example.com", "example.com"}, {"example.com", "example.com"}, {"localhost", "localhost"},
      {"WWW.Example.COM.", "example.com"}, {"x.y.gob.es", "y.gob.es"},        {"a.b.ne.jp", "b.ne.jp"},
      {"a.b.org.uk", "b.org.uk"},          {"a.shop.io", "shop.io"},           {"", ""},
  };
  for (auto& c : cases) EXPECT_EQ(baseDomain(c.host), c.want) << c.host;
}

TEST(IssuerOrg, OrganisationOrWholeText) {
  EXPECT_EQ(issuerOrg("C=US, O=Example Trust, CN=R1"), "Example Trust");
  EXPECT_EQ(issuerOrg("C=US, O=\"Example, Inc.\", CN=R1"), "Example, Inc.");
  EXPECT_EQ(issuerOrg("CN=Only A Name"), "CN=Only A Name");
  EXPECT_EQ(issuerOrg("C=US, OU=Unit, CN=X"), "C=US, OU=Unit, CN=X");
  EXPECT_EQ(issuerOrg(""), "");
}

TEST(LookupCT, OnePageSummarised) {
  CTServer ct;
  Issuance a;
  a.id = "11";
  a.sha = "AA";
  a.friendly = "Friendly CA";
  a.names = {"WWW.Example.com", "example.com"};
  a.notBefore = "2025-01-01T00:00:00Z";
  Issuance b;
  b.id = "12";
  b.sha = "BB";
  b.issuerName = "C=US, O=Example Trust, CN=R1";
  b.names = {"www.example.com", "mail.example.com"};
  b.notBefore = "2025-06-01T12:00:00Z";
  b.notAfter = "2025-09-01T12:00:00Z";
  b.revoked = true;
  Issuance c;
  c.id = "13";
  c.issuerName = "CN=No Organisation";
  c.names = {};
  c.notBefore = "2024-12-31T00:00:00Z";
  ct.pages = {page({a, b, c})};

  CTReport r = lookupCT("www.shop.example.com", 1s);
  EXPECT_EQ(r.Error, "");
  EXPECT_EQ(r.Domain, "example.com");
  EXPECT_EQ(r.Source, "Cert Spotter (SSLMate)");
  ASSERT_EQ(ct.queries().size(), 1u);
  EXPECT_EQ(ct.queries()[0], std::string(kQuery) + "example.com");
  EXPECT_EQ(ct.server.log()[0].headers.count("user-agent"), 0u) << "no headers of our own";
  ASSERT_EQ(r.Certs.size(), 3u);
  EXPECT_EQ(r.Certs[0].SHA256, "BB") << "newest start first";
  EXPECT_TRUE(r.Certs[0].Revoked);
  EXPECT_EQ(r.Certs[0].Issuer, "Example Trust");
  EXPECT_EQ(r.Certs[0].NotBefore, "2025-06-01");
  EXPECT_EQ(r.Certs[0].NotAfter, "2025-09-01");
  EXPECT_EQ(r.Certs[1].SHA256, "AA");
  EXPECT_EQ(r.Certs[1].Issuer, "Friendly CA");
  EXPECT_EQ(*r.Certs[1].Names, (std::vector<std::string>{"WWW.Example.com", "example.com"})) << "names as given";
  EXPECT_EQ(r.Certs[2].Issuer, "CN=No Organisation");
  ASSERT_TRUE(r.Certs[2].Names.has_value());
  EXPECT_TRUE(r.Certs[2].Names->empty());
  EXPECT_EQ(r.Names, (std::vector<std::string>{"example.com", "mail.example.com", "www.example.com"}));
  EXPECT_EQ(r.Issuers, (std::map<std::string, int64_t>{
                           {"CN=No Organisation", 1}, {"Example Trust", 1}, {"Friendly CA", 1}}));
}

TEST(LookupCT, PagesFollowTheLastIdAndStopAtTen) {
  {
    CTServer ct;
    ct.pages = {page(numbered(0, 100))};
    CTReport r = lookupCT("example.com", 1s);
    EXPECT_EQ(r.Error, "");
    ASSERT_EQ(ct.queries().size(), 2u);
    EXPECT_EQ(ct.queries()[1], std::string(kQuery) + "example.com&after=1099");
    EXPECT_EQ(r.Certs.size(), 100u);
    EXPECT_EQ(r.Names.size(), 100u);
    EXPECT_FALSE(r.Cut) << "the empty page ends the list";
  }
  {
    CTServer ct;
    for (int p = 0; p < 11; p++) ct.pages.push_back(page(numbered(p * 100, 100)));
    CTReport r = lookupCT("example.com", 1s);
    EXPECT_EQ(r.Error, "");
    EXPECT_EQ(ct.queries().size(), 10u);
    EXPECT_EQ(r.Certs.size(), 1000u);
    EXPECT_EQ(ct.queries()[9], std::string(kQuery) + "example.com&after=1899");
    EXPECT_EQ(r.Issuers.size(), 3u);
    EXPECT_TRUE(r.Cut) << "a tenth full page: more may follow";
  }
}

TEST(LookupCT, APageOverItsSizeIsReadTo100AndMarkedCut) {
  CTServer ct;
  ct.pages = {page(numbered(0, 50000))};
  CTReport r = lookupCT("example.com", 2s);
  EXPECT_EQ(r.Error, "");
  EXPECT_EQ(ct.queries().size(), 1u) << "no page after a cut one";
  ASSERT_EQ(r.Certs.size(), 100u);
  EXPECT_EQ(r.Names.size(), 100u);
  EXPECT_EQ(r.Names.back(), "h99.example.com");
  EXPECT_TRUE(r.Cut);
  std::string j = recordJSON([&] {
    Analysis an;
    an.CT = r;
    return an;
  }());
  ASSERT_NE(j.find("\"cut\": true"), std::string::npos);
  EXPECT_GT(j.find("\"cut\": true"), j.rfind("\"names\"")) << "after the keys that were there";
}

// Ten slow pages share one limit of four times -t; each used to get its own.
TEST(LookupCT, OneTimeLimitForTheWholeLookup) {
  CTServer ct;
  for (int p = 0; p < 10; p++) ct.pages.push_back(page(numbered(p * 100, 100)));
  ct.server.route("/v1/issuances", [&ct](const testhttp::Request&) {
    size_t n = ct.server.count("/v1/issuances") - 1;
    testhttp::Reply r{200, n < ct.pages.size() ? ct.pages[n] : "[]", {}};
    r.delayMs = 600;
    return r;
  });
  auto t0 = std::chrono::steady_clock::now();
  CTReport r = lookupCT("example.com", 250ms);  // one second in all; ten pages took 6 s
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_LT(took, 4s);
  EXPECT_EQ(r.Error, "") << "what came in time stands";
  EXPECT_EQ(r.Certs.size(), 100u);
  EXPECT_TRUE(r.Cut);
  EXPECT_EQ(r.Names.size(), 100u) << "sorted and named as a whole lookup";
}

TEST(LookupCT, StatusFailuresKeepEarlierPagesUnsorted) {
  {
    CTServer ct;
    ct.special[0] = {429, "slow down", {}};
    CTReport r = lookupCT("example.com", 1s);
    EXPECT_EQ(r.Error, "Cert Spotter answered HTTP 429");
    EXPECT_TRUE(r.Certs.empty());
    EXPECT_TRUE(r.Issuers.empty());
    EXPECT_TRUE(r.Names.empty());
  }
  {
    CTServer ct;
    auto first = numbered(0, 100);
    first[0].notBefore = "2020-01-01T00:00:00Z";  // oldest first: a sort would move it
    ct.pages = {page(first)};
    ct.special[1] = {429, "", {}};
    CTReport r = lookupCT("example.com", 1s);
    EXPECT_EQ(r.Error, "Cert Spotter answered HTTP 429");
    ASSERT_EQ(r.Certs.size(), 100u);
    EXPECT_EQ(r.Certs[0].SHA256, "sha0") << "service order kept";
    EXPECT_TRUE(r.Names.empty());
    EXPECT_EQ(r.Issuers.size(), 3u);
  }
}

TEST(LookupCT, UndecodableAnswersGiveTheDecoderText) {
  std::string big = "[" + page(numbered(0, 1)).substr(1);  // a valid array...
  big.insert(1, std::string(21u << 20, ' '));                // ...that only ends after 21 MiB
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"not JSON", "<html>busy</html>"},
      {"an object, not an array", "{\"id\":\"1\"}"},
      {"names not a list", "[{\"id\":\"1\",\"dns_names\":\"example.com\"}]"},
      {"a name that is a number", "[{\"id\":\"1\",\"dns_names\":[5]}]"},
      {"revoked as text", "[{\"id\":\"1\",\"revoked\":\"yes\"}]"},
      {"issuer as text", "[{\"id\":\"1\",\"issuer\":\"CA\"}]"},
      {"element not an object", "[\"1\"]"},
      {"cut at 20 MiB", big},
  };
  for (auto& c : cases) {
    CTServer ct;
    ct.pages = {c.body};
    CTReport r = lookupCT("example.com", 2s);
    EXPECT_FALSE(r.Error.empty()) << c.name;
    EXPECT_TRUE(r.Certs.empty()) << c.name;
    EXPECT_TRUE(r.Names.empty()) << c.name;
    EXPECT_EQ(r.Domain, "example.com") << c.name;
  }
}

TEST(LookupCT, MissingMembersReadAsEmpty) {
  CTServer ct;
  ct.pages = {"[{\"id\":\"7\",\"issuer\":null,\"not_before\":\"2025\",\"dns_names\":null}]"};
  CTReport r = lookupCT("example.com", 1s);
  EXPECT_EQ(r.Error, "");
  ASSERT_EQ(r.Certs.size(), 1u);
  EXPECT_EQ(r.Certs[0].Issuer, "");
  EXPECT_EQ(r.Certs[0].NotBefore, "2025") << "a short date is kept as it is";
  EXPECT_FALSE(r.Certs[0].Names.has_value());
  EXPECT_FALSE(r.Certs[0].Revoked);
}

TEST(LookupCT, TransportFailureAndEncoding) {
  {
    CTServer ct;
    testhttp::Reply stall;
    stall.stall = true;
    ct.special[0] = stall;
    CTReport r = lookupCT("example.com", 50ms);  // four times that for the request
    EXPECT_EQ(r.Error.rfind("Get \"http://127.0.0.1:", 0), 0u) << r.Error;
    EXPECT_TRUE(r.Issuers.empty());
  }
  {
    CTServer ct;
    lookupCT("www.exämple.de", 1s);
    ASSERT_EQ(ct.queries().size(), 1u);
    EXPECT_EQ(ct.queries()[0], std::string(kQuery) + "ex%C3%A4mple.de");
  }
  {
    CTServer ct;
    setenv("TESSARO_CT_BASE_URL", "127.0.0.1:1", 1);
    CTReport r = lookupCT("example.com", 1s);
    EXPECT_NE(r.Error.find("unsupported protocol scheme"), std::string::npos) << r.Error;
  }
}

TEST(LookupCT, ReportReachesTheJSONRecord) {
  CTServer ct;
  Issuance a;
  a.id = "1";
  a.sha = "AB12";
  a.friendly = "Friendly CA";
  ct.pages = {page({a})};
  Analysis an;
  an.CT = lookupCT("www.example.com", 1s);
  std::string j = recordJSON(an);
  for (const char* want : {"\"certificate_transparency\"", "\"domain\": \"example.com\"",
                           "\"source\": \"Cert Spotter (SSLMate)\"", "\"valid_certificates\"", "\"sha256\": \"AB12\"",
                           "\"Friendly CA\": 1", "\"not_before\": \"2025-01-01\""})
    EXPECT_NE(j.find(want), std::string::npos) << want << "\n" << j;
}
