#include <algorithm>

#include "store/prepared.h"
#include "store/store.h"

#include "data_table.inc"

extern "C" const unsigned char tessaro_prepared_begin[], tessaro_prepared_end[];

namespace tessaro {

namespace {

std::string trimmed(std::string s) {
  auto notSpace = [](unsigned char c) { return !std::isspace(c); };
  s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
  s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
  return s;
}

}  // namespace

std::pair<DataFiles, std::string> embeddedFiles() {
  DataFiles files;
  for (unsigned i = 0; i < embedded::count; i++) {
    const auto& f = embedded::files[i];
    files.emplace(f.name, std::string((const char*)f.begin, (size_t)(f.end - f.begin)));
  }
  std::string version;
  if (auto it = files.find("VERSION"); it != files.end()) version = trimmed(it->second);
  return {std::move(files), version};
}

std::string embeddedDataVersion() {
  for (unsigned i = 0; i < embedded::count; i++) {
    const auto& f = embedded::files[i];
    if (std::string_view(f.name) == "VERSION") return trimmed(std::string((const char*)f.begin, (size_t)(f.end - f.begin)));
  }
  return "";
}

std::string_view prepared::embeddedImage() {
  return std::string_view((const char*)tessaro_prepared_begin, (size_t)(tessaro_prepared_end - tessaro_prepared_begin));
}

}  // namespace tessaro
