// Private key files given with -key: PKCS#8, PKCS#1 and SEC 1, PEM or DER,
// compared with a leaf certificate.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "checks/keymatch.h"
#include "pool.h"

using namespace tessaro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static char dir[] = "/tmp/tessaro-fuzz-key-XXXXXX";
  static const std::string path = [] {
    if (!mkdtemp(dir)) abort();
    atexit([] { std::filesystem::remove_all(dir); });
    return std::string(dir) + "/key.pem";
  }();
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write((const char*)data, (std::streamsize)size);
  }
  const auto& g = fuzzpool::grid();
  auto r = keyMatches(*g.leaves.front(), path);
  if (!r.ok() && r.error->empty()) abort();
  return 0;
}
