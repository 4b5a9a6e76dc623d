// Chain completion through the CA Issuers links of the AIA extension.
#pragma once

#include <string>
#include <vector>

#include "common/result.h"
#include "record/record.h"

namespace tessaro {

class RootData;

// The download steps needed to climb from the leaf (served[0]) to a root of
// `roots` (its pool or a store's own roots).
std::vector<aiaStep> complete(const std::vector<Cert>& served, const RootData& roots, Duration timeout);

struct AIAResult {
  std::vector<Cert> certs;
  std::string url;
  Error error;
};
AIAResult fetchAIA(const Certificate& c, Duration timeout);

}  // namespace tessaro
