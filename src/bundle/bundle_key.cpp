// Kept alone in this file: a test-only executable links its own definition
// instead, so the shipped program has no way to swap the key at run time.
#include "bundle/bundle.h"
#include "build_settings.h"

namespace tessaro {

const char* bundleVerificationKey() { return settings::bundleKey; }

}  // namespace tessaro
