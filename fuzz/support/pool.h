// A fixed grid of certificates for fuzzing the path builder: every CA of
// subject s with key k, issued under the name t with key j, for a few names
// and keys. Inputs then pick pools and stores from it, so one execution costs
// no key generation or signing.
#pragma once

#include <cstddef>
#include <vector>

#include "x509/certificate.h"

namespace fuzzpool {

inline constexpr size_t kNames = 4;
inline constexpr size_t kKeys = 3;

struct Grid {
  std::vector<tessaro::Cert> cas;     // index ((s * kKeys + k) * kNames + t) * kKeys + j
  std::vector<tessaro::Cert> leaves;  // index t * kKeys + j: a leaf issued under name t with key j
};

// Built on first use (Ed25519 keys: signing is cheap).
const Grid& grid();

}  // namespace fuzzpool
