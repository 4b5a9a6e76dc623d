// Release archives: the program file looked up by name in a tar.gz.
#include <cstdlib>
#include <string>

#include "update/update.h"

using namespace tessaro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto r = update::fromTarGz(std::string((const char*)data, size), "tessaro");
  if (r.ok() && r.value.size() > (200u << 20)) abort();
  // Also the versions a release index may name.
  std::string text((const char*)data, std::min<size_t>(size, 64));
  (void)update::newerVersion(text, kVersion);
  (void)update::assetName(text);
  return 0;
}
