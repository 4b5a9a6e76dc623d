// The signed release list as the maker's release tool writes it.
#pragma once

#include <string>
#include <vector>

#include "common/strings.h"
#include "x509/certificate.h"

namespace testrelease {

struct Asset {
  std::string platform, name, bytes;
};

inline std::string digest(const std::string& bytes) {
  return tessaro::strings::lower(tessaro::sha256Hex(tessaro::ByteView((const uint8_t*)bytes.data(), bytes.size())));
}

inline std::string list(const std::string& version, const std::vector<Asset>& assets,
                        const std::string& program = "tessaro") {
  std::string out = "{\"program\": \"" + program + "\", \"version\": \"" + version + "\", \"assets\": [";
  for (size_t i = 0; i < assets.size(); i++)
    out += std::string(i ? ", " : "") + "{\"platform\": \"" + assets[i].platform + "\", \"name\": \"" +
           assets[i].name + "\", \"sha256\": \"" + digest(assets[i].bytes) + "\"}";
  return out + "]}\n";
}

}  // namespace testrelease
