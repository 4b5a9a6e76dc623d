// The root data in prepared form: one read-only image made from a set of data
// files, holding the stores already decoded, sorted and indexed, and the pool
// as DER with its subject, name and fingerprint indexes. The build makes the
// image of the embedded data (tools/prepare_data); a run that uses a bundle
// makes it once and keeps it in the cache. Reading it copies nothing: every
// view points into the image, which must outlive them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.h"

namespace tessaro::prepared {

// Decodes and indexes `files` the way RootData reads them; `source` (32
// bytes or empty) records what the image was made from, such as the bundle's
// SHA-256.
std::string build(const DataFiles& files, std::string_view source = {});
// The stores of the files in display order, decoded and indexed (byFP, bySer)
// as RootData reads them.
std::vector<Store> decodeStores(const DataFiles& files);
// The image the build made of the embedded data folder.
std::string_view embeddedImage();

struct PoolEntry {
  ByteView der;
  ByteView subject;  // name bytes inside der; empty when the block holds no such structure
  ByteView spki;
  std::string_view fingerprint;  // 64 upper-case hexadecimal digits
  std::string_view name;         // display name of the subject
};

class Image {
 public:
  // Checks every offset of the image; nullopt when it is not a whole image of
  // this format. The bytes are not copied.
  static std::optional<Image> open(std::string_view bytes);

  std::string_view source() const;  // what build() was given as source
  // A data file the image carries as it is (every file but the store files
  // and the pool: "VERSION", "clients.json", ...).
  std::optional<std::string_view> file(std::string_view name) const;
  // The stores in display order: Roots and `index` filled, byFP and bySer
  // empty. Their index reads the image's bytes.
  std::vector<Store> stores() const;
  size_t poolSize() const { return nPool_; }
  PoolEntry pool(size_t i) const;
  // Pool indexes, in pool order, of the certificates with these subject bytes,
  // this display name, or this fingerprint.
  std::vector<size_t> withSubject(ByteView subject) const;
  std::vector<size_t> withName(std::string_view name) const;
  std::optional<size_t> withFingerprint(std::string_view upperHex) const;

 private:
  std::string_view bytes_;
  uint32_t nStores_ = 0, storesOff_ = 0, nPool_ = 0, poolOff_ = 0;
  uint32_t bySubjectOff_ = 0, byNameOff_ = 0, byFPOff_ = 0, nFiles_ = 0, filesOff_ = 0;
};

}  // namespace tessaro::prepared
