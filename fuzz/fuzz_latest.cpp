// The release index latest.json through the real self-update: a loopback
// server answers with the input; nothing it says can replace a file, since
// the release assets it may point to are all missing (404).
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "loopback.h"
#include "update/update.h"

using namespace tessaro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzzhttp::Server server;
  static const std::string own = [] {
    static char dir[] = "/tmp/tessaro-fuzz-update-XXXXXX";
    if (!mkdtemp(dir)) abort();
    atexit([] { std::filesystem::remove_all(dir); });
    return std::string(dir) + "/tessaro";
  }();
  server.set("/tessaro/latest.json", std::string((const char*)data, size));
  std::ostringstream out;
  update::Context c;
  c.ownPath = own;
  c.base = server.base() + "/";
  c.keyBlock = "";
  c.out = &out;
  Error e = update::runWith(c);
  (void)e;
  if (access(own.c_str(), F_OK) == 0) abort();  // never written: no asset exists
  return 0;
}
