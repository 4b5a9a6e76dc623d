// Kept alone in this file: a test-only executable links its own definition
// instead, so the shipped program has no way to swap the key at run time.
#include "build_settings.h"
#include "update/update.h"

namespace tessaro::update {

const char* releaseKeyBlock() { return settings::releaseKey; }

}  // namespace tessaro::update
