// A Certificate Transparency answer page as the issuances service sends it,
// read through the real lookup: a loopback server answers every page with
// the input, so a page of 100 issuances makes the lookup ask for more.
#include <cstdlib>

#include "ct/ct.h"
#include "loopback.h"

using namespace tessaro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzzhttp::Server* server = [] {
    auto* s = new fuzzhttp::Server;
    setenv("TESSARO_CT_BASE_URL", s->base().c_str(), 1);
    return s;
  }();
  server->set("/v1/issuances", std::string((const char*)data, size));
  CTReport r = lookupCT("www.example.com", std::chrono::seconds(2));
  if (r.Domain != "example.com") abort();
  size_t counted = 0;
  for (const auto& [issuer, n] : r.Issuers) counted += (size_t)n;
  if (counted != r.Certs.size()) abort();
  for (const auto& c : r.Certs)
    if (c.NotBefore.size() > 10 || c.NotAfter.size() > 10) abort();
  return 0;
}
