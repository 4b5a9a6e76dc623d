// A Certificate Transparency service that never stops answering full pages
// of issuances with many names each: the lookup reads a fixed number of pages
// and keeps every name once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ct/ct.h"
#include "support/http_server.h"

using namespace std::chrono_literals;

namespace {

// One page of `count` issuances, each with `names` distinct names.
std::string fullPage(size_t count, size_t names, size_t page) {
  std::string s = "[";
  for (size_t i = 0; i < count; i++) {
    size_t id = page * count + i;
    s += std::string(i ? "," : "") + "{\"id\":\"" + std::to_string(id) + "\",\"cert_sha256\":\"" +
         std::to_string(id) +
         "\",\"not_before\":\"2026-01-01T00:00:00Z\",\"not_after\":\"2026-04-01T00:00:00Z\","
         "\"issuer\":{\"friendly_name\":\"\",\"name\":\"C=US, O=Flood CA, CN=Flood " +
         std::to_string(id % 7) + "\"},\"dns_names\":[";
    for (size_t n = 0; n < names; n++)
      s += std::string(n ? "," : "") + "\"h" + std::to_string(id) + "-" + std::to_string(n) + ".example.com\"";
    s += "]}";
  }
  return s + "]";
}

struct Flood {
  testhttp::Server server;
  size_t names;
  explicit Flood(size_t namesPerIssuance) : names(namesPerIssuance) {
    server.route("/v1/issuances", [this](const testhttp::Request&) {
      testhttp::Reply r;
      r.body = fullPage(100, names, server.count("/v1/issuances"));
      return r;
    });
    setenv("TESSARO_CT_BASE_URL", server.url("").c_str(), 1);
  }
  ~Flood() { unsetenv("TESSARO_CT_BASE_URL"); }
};

void expectBounded(size_t namesPerIssuance) {
  Flood flood(namesPerIssuance);
  auto r = tessaro::lookupCT("www.example.com", 5s);
  EXPECT_EQ(r.Error, "");
  // Ten pages of a hundred, then the lookup stops asking.
  EXPECT_EQ(flood.server.count("/v1/issuances"), 10u);
  EXPECT_EQ(r.Certs.size(), 1000u);
  EXPECT_EQ(r.Names.size(), 1000u * namesPerIssuance);
  EXPECT_EQ(r.Issuers.size(), 1u);
  EXPECT_EQ(r.Issuers["Flood CA"], 1000);
}

TEST(CTBounds, EndlessFullPagesStopAfterTenPages) { expectBounded(20); }

// The full flood: 1000 issuances with 1000 names each (about 40 MB of
// answers, a million names). Slow under sanitizers, so run by hand.
TEST(CTBounds, DISABLED_ThousandIssuancesWithThousandNames) { expectBounded(1000); }

}  // namespace
