// A store file as a signed bundle may carry it: the first line names the
// file below stores/ (without ".json"), the rest is its content.
#include <cstdlib>
#include <optional>

#include "input.h"
#include "pool.h"
#include "store/rootdata.h"

using namespace tessaro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::Input in(data, size);
  std::string file = "stores/" + in.until('\n') + ".json";
  DataFiles files{{"VERSION", "1"}, {file, in.rest()}};
  RootData roots = RootData::fromFiles(std::move(files));
  if (roots.stores().size() > 1 || !roots.pool().all().empty()) abort();  // one file, no pool
  const auto& g = fuzzpool::grid();
  for (const Store& s : roots.stores()) {
    if (s.byFP.size() > s.Roots.size() || s.bySer.size() > s.Roots.size()) abort();
    for (const Cert& c : {g.cas.front(), g.cas.back(), g.leaves.front()}) {
      // An entry found is one of the store's own.
      if (std::optional<StoreRoot> r = s.entryFor(*c)) {
        bool listed = false;
        for (size_t i = 0; i < s.rootCount() && !listed; i++) listed = s.root(i).SHA256 == r->SHA256;
        if (!listed) abort();
      }
    }
    (void)storeLabel(s.Family, s.Version);
    (void)familyRank(s.Family);
  }
  return 0;
}
