// Root stores: the data files (embedded or from a signed bundle) and the
// stores decoded from them. The root data in force, stores and pool
// together, is a RootData (store/rootdata.h).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "store/clients.h"
#include "store/families.h"
#include "common/result.h"
#include "x509/certificate.h"

namespace tessaro {

class RootPool;

struct StoreRoot {
  std::string Name;
  std::string SHA256;
  std::string Serial;
  std::string Status;  // "trusted", "blocked", "no-websites", "always-ask"
  std::string EKU;
  std::string Expires;
  std::string DistrustAfter;
};

namespace prepared {

class Image;

// One store's entries and sorted lookup tables in a prepared image
// (store/prepared.h), read where they lie: a run pays for the entries it
// looks at, not for the size of the data. The image must outlive it.
class StoreIndex {
 public:
  std::optional<size_t> byFingerprint(std::string_view upperHex) const;
  std::optional<size_t> bySerial(std::string_view serialKey) const;
  size_t rootCount() const { return nRoots_; }
  StoreRoot root(size_t i) const;

 private:
  friend class Image;
  const uint8_t* base_ = nullptr;
  uint32_t nRoots_ = 0, rootsOff_ = 0, nFP_ = 0, fpOff_ = 0, nSer_ = 0, serOff_ = 0;
};

}  // namespace prepared

// Data file name ("VERSION", "os-roots.pem", "stores/apple/ios7.json", ...) to content.
using DataFiles = std::map<std::string, std::string>;

struct Store {
  std::string Family;
  std::string Version;
  std::string Label;
  std::string Note;
  std::vector<StoreRoot> Roots;  // empty when `index` holds the entries
  std::unordered_map<std::string, size_t> byFP;   // fingerprint -> index into Roots
  std::unordered_map<std::string, size_t> bySer;  // normalised serial -> index into Roots
  std::vector<int64_t> order;
  std::string dataVersion;  // the file's own "version" key, which clients.json rows name
  // Certificates the store carries itself (the user's own roots); the
  // published stores find theirs in the shared pool.
  std::vector<Cert> anchors;
  // Stores read from a prepared image read their entries and look them up in
  // its tables; Roots, byFP and bySer are then empty.
  std::optional<prepared::StoreIndex> index;
  // The root pool of the data the store belongs to, where its entries find
  // their certificates (it also holds the image `index` reads); none for a
  // store made on its own.
  std::shared_ptr<const RootPool> pool;

  // The store's entry for a certificate: by fingerprint; else the entry of a
  // root certificate at hand (anchors, then the pool) with the same subject
  // and public key; else, for an entry without a fingerprint, by serial and
  // name, when such a certificate of that serial and name is at hand.
  std::optional<StoreRoot> entryFor(const Certificate& c) const;
  // The entries in file order, wherever they are held.
  size_t rootCount() const;
  StoreRoot root(size_t i) const;
  // Index into Roots of the entry for an upper-case fingerprint, or for a
  // normalised serial (upper-case hexadecimal without leading zeros).
  std::optional<size_t> fingerprintEntry(const std::string& fp) const;
  std::optional<size_t> serialEntry(const std::string& serialKey) const;
};

// The embedded data files and the trimmed VERSION text.
std::pair<DataFiles, std::string> embeddedFiles();
// The embedded VERSION text alone, trimmed.
std::string embeddedDataVersion();
// The store of family "own" for the user's roots (all trusted), or why a
// certificate cannot be one: a root must be a CA certificate or self-issued.
Result<Store> ownStore(const std::vector<Cert>& roots);
// The store's own certificate of the root that `top` stands for: `top`
// itself, or the root certificate (the store's or the pool's) whose subject
// and key `top` shares.
Cert rootCertificate(const Store& s, const Cert& top);

// Display label and sort numbers of a store; `release` names the edition
// of a current list (`listRelease`).
std::pair<std::string, std::vector<int64_t>> storeLabel(const std::string& family, const std::string& version,
                                                        const std::string& release = "");
// The edition a list's file states in its "note" or "source": "NSS 3.125,
// builtins 2.88"; empty when it states none.
std::string listRelease(const std::string& note, const std::string& source);
// Every maximal run of decimal digits, as numbers, in order.
std::vector<int64_t> nums(const std::string& text);

}  // namespace tessaro
