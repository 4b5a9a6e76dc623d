// The report header settings file (report.json) as found in the user's
// configuration folder, read by loadConfig.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/config.h"

using namespace tessaro;

namespace {

std::string settingsFile() {
  static const std::string path = [] {
    static char dir[] = "/tmp/tessaro-fuzz-config-XXXXXX";
    if (!mkdtemp(dir)) abort();
    setenv("XDG_CONFIG_HOME", dir, 1);
    std::filesystem::create_directories(std::string(dir) + "/tessaro");
    std::string p = configPath();
    if (p != std::string(dir) + "/tessaro/report.json") abort();
    atexit([] { std::filesystem::remove_all(dir); });
    return p;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = settingsFile();
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write((const char*)data, (std::streamsize)size);
  }
  ReportConfig c = loadConfig();
  (void)c;
  return 0;
}
