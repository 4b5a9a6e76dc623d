// The signed list of one release: its version and, per system, the asset's
// name and SHA-256. The signature over this list is what binds a download to
// a version and a system; the assets themselves are checked by their digest.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tessaro::update {

struct ManifestAsset {
  std::string platform;  // "linux-amd64", "windows-amd64", ...
  std::string name;      // the asset's file name
  std::string sha256;    // 64 hexadecimal digits, as published
};

struct Manifest {
  std::string program;
  std::string version;
  std::vector<ManifestAsset> assets;
};

// The list's file name beside the assets of `version` (its signature adds ".asc").
std::string manifestName(const std::string& version);
Result<Manifest> parseManifest(std::string_view text);
// The entry for `platform`, or null.
const ManifestAsset* assetFor(const Manifest& m, const std::string& platform);
// True when `data` is the asset the entry names.
bool matchesDigest(const ManifestAsset& asset, std::string_view data);

}  // namespace tessaro::update
