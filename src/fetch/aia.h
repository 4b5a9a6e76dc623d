// Chain completion through the CA Issuers links of the AIA extension.
#pragma once

#include <string>
#include <vector>

#include "common/result.h"
#include "record/record.h"

namespace tessaro {

class RootData;

// Never: the issuers are not downloaded (the run sends nothing); a missing
// one becomes a step with its link and the error kNotDownloaded.
enum class Downloads { Allowed, Never };
inline constexpr const char* kNotDownloaded = "not downloaded (-no-network)";

// The download steps needed to climb from the leaf (served[0]) to a root of
// `roots` (its pool or a store's own roots).
std::vector<AIAStep> complete(const std::vector<Cert>& served, const RootData& roots, Duration timeout,
                              Downloads downloads = Downloads::Allowed);

struct AIAResult {
  std::vector<Cert> certs;
  std::string url;
  Error error;
};
AIAResult fetchAIA(const Certificate& c, Duration timeout, Downloads downloads = Downloads::Allowed);

}  // namespace tessaro
