// The reading of a HelloRetryRequest's key_share: any bytes as the server's
// handshake message.
#include <cstdlib>

#include "tls/tls.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint16_t g = tessaro::tls::helloRetryGroup(data, size);
  if (g && (size < 39 || data[0] != 2)) abort();
  return 0;
}
