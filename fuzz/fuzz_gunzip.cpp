// Downloaded archives before anything else reads them: gzip members, with a
// small cap so that a compression bomb shows as a cut, not as memory.
#include <cstdlib>
#include <string>

#include "bundle/bundle.h"

using namespace tessaro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kCap = 1 << 20;
  auto out = gunzip(std::string((const char*)data, size), kCap);
  if (out.ok() && out.value.size() > kCap) abort();
  return 0;
}
