// A bundle's prepared form as the cache folder holds it: whatever opens must
// be read within its bounds, every store, entry, index and pool record.
#include <cstdlib>
#include <optional>

#include "pool.h"
#include "store/prepared.h"

using namespace tessaro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto im = prepared::Image::open(std::string_view((const char*)data, size));
  if (!im) return 0;
  const auto& g = fuzzpool::grid();
  for (auto& s : im->stores()) {
    for (const Cert& c : {g.cas.front(), g.leaves.front()}) {
      // An entry found is one of the store's own.
      if (std::optional<StoreRoot> r = s.entryFor(*c)) {
        bool listed = false;
        for (size_t i = 0; i < s.rootCount() && !listed; i++) listed = s.root(i).SHA256 == r->SHA256;
        if (!listed) abort();
      }
    }
  }
  for (size_t i = 0; i < im->poolSize(); i++) {
    prepared::PoolEntry e = im->pool(i);
    for (size_t k : im->withSubject(e.subject))
      if (k >= im->poolSize()) abort();
    for (size_t k : im->withName(e.name))
      if (k >= im->poolSize()) abort();
    if (auto k = im->withFingerprint(e.fingerprint); k && *k >= im->poolSize()) abort();
    (void)Certificate::parse(e.der);
  }
  (void)im->file("clients.json");
  (void)im->source();
  return 0;
}
