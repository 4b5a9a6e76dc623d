// The whole CAA lookup against a loopback resolver whose every reply is the
// input with the query's ID put in: header, question and answer reading,
// CNAME-free climbing to the parent name, record texts.
#include <cstdlib>

#include "checks/caa.h"
#include "loopback.h"

using namespace tessaro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzzhttp::Resolver* resolver = [] {
    auto* r = new fuzzhttp::Resolver;
    setenv("TESSARO_DNS_SERVERS", r->address().c_str(), 1);
    return r;
  }();
  resolver->set(std::string((const char*)data, std::min<size_t>(size, 4096)));
  CAAResult r = lookupCAA("www.example.com", std::chrono::seconds(2));
  if (!r.records.empty() && r.name != "www.example.com" && r.name != "example.com") abort();
  if (r.error && !r.records.empty()) abort();
  return 0;
}
