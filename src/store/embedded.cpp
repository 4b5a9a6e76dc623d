#include <algorithm>

#include "store/store.h"

#include "data_table.inc"

namespace tessaro {

std::pair<DataFiles, std::string> embeddedFiles() {
  DataFiles files;
  for (unsigned i = 0; i < embedded::count; i++) {
    const auto& f = embedded::files[i];
    files.emplace(f.name, std::string((const char*)f.begin, (size_t)(f.end - f.begin)));
  }
  std::string version;
  if (auto it = files.find("VERSION"); it != files.end()) {
    version = it->second;
    auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    version.erase(version.begin(), std::find_if(version.begin(), version.end(), notSpace));
    version.erase(std::find_if(version.rbegin(), version.rend(), notSpace).base(), version.end());
  }
  return {std::move(files), version};
}

}  // namespace tessaro
