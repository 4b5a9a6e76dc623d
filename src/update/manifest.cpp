#include "update/manifest.h"

#include <simdjson.h>

#include <cctype>

#include "common/strings.h"
#include "x509/certificate.h"

namespace tessaro::update {

namespace {

bool isDigest(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!std::isxdigit((unsigned char)c)) return false;
  return true;
}

}  // namespace

std::string manifestName(const std::string& version) { return "tessaro-" + version + "-release.json"; }

Result<Manifest> parseManifest(std::string_view text) {
  const std::string unreadable = "cannot read the signed release list";
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  simdjson::dom::array assets;
  std::string_view program, version;
  if (parser.parse(simdjson::padded_string(text)).get(doc) || doc["program"].get(program) ||
      doc["version"].get(version) || version.empty() || doc["assets"].get(assets))
    return failure<Manifest>(unreadable);
  Manifest m{std::string(program), std::string(version), {}};
  for (simdjson::dom::element a : assets) {
    std::string_view platform, name, digest;
    if (a["platform"].get(platform) || a["name"].get(name) || a["sha256"].get(digest) || !isDigest(digest))
      return failure<Manifest>(unreadable);
    m.assets.push_back({std::string(platform), std::string(name), std::string(digest)});
  }
  return success(std::move(m));
}

const ManifestAsset* assetFor(const Manifest& m, const std::string& platform) {
  for (const ManifestAsset& a : m.assets)
    if (a.platform == platform) return &a;
  return nullptr;
}

bool matchesDigest(const ManifestAsset& asset, std::string_view data) {
  return strings::upper(asset.sha256) == sha256Hex(ByteView((const uint8_t*)data.data(), data.size()));
}

}  // namespace tessaro::update
