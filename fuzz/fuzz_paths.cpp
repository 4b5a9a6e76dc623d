// The path builder on pools picked from a fixed grid of certificates that
// share a few names and keys, so that names repeat, keys cross-sign and
// loops are common. Input: leaf, pool (at most 16), store entries, verdict.
#include <cstdlib>

#include "input.h"
#include "pool.h"
#include "verify/verify.h"

using namespace tessaro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& g = fuzzpool::grid();
  fuzzinput::Input in(data, size);
  Cert leaf = g.leaves[in.byte() % g.leaves.size()];
  std::vector<Cert> pool;
  for (size_t n = in.byte() % 17; n > 0; n--) pool.push_back(g.cas[in.byte() % g.cas.size()]);

  Store store;
  store.Family = "linux";
  store.Version = "mozilla";
  for (size_t n = in.byte() % 5; n > 0; n--) {
    uint8_t pick = in.byte();
    const Cert& c = pick & 0x80 ? g.leaves[pick % g.leaves.size()] : g.cas[pick % g.cas.size()];
    StoreRoot r;
    r.Name = c->subjectCN();
    r.SHA256 = c->fingerprint();
    r.Serial = c->serialHex();
    static const char* const kStatus[] = {"trusted", "blocked", "no-websites", "always-ask"};
    r.Status = kStatus[in.byte() % 4];
    store.byFP[r.SHA256] = store.Roots.size();
    // Half the entries only by serial: the fallback lookup that needs a name match.
    if (in.byte() & 1) {
      store.byFP.erase(r.SHA256);
      r.SHA256.clear();  // the fallback serves entries without a fingerprint only
      store.bySer[r.Serial] = store.Roots.size();
    }
    store.Roots.push_back(std::move(r));
  }

  auto found = paths(leaf, pool, store);
  for (const auto& p : found) {
    if (p.empty() || p.size() > 7 || p.front() != leaf || !store.entryFor(*p.back())) abort();
    for (size_t i = 1; i < p.size(); i++)
      if (!checkSig(*p[i - 1], *p[i])) abort();
  }
  if (in.byte() & 1) {
    auto v = verifyOn(leaf, pool, store, 1700000000, "en");
    if (v.Paths.size() != found.size() || (v.best && *v.best >= v.Paths.size())) abort();
  }
  return 0;
}
