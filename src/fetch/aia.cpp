#include "fetch/aia.h"

namespace tessaro {

std::vector<aiaStep> complete(const std::vector<Cert>&, Duration) { return {}; }

AIAResult fetchAIA(const Certificate&, Duration) {
  AIAResult r;
  r.error = "no AIA link";
  return r;
}

}  // namespace tessaro
