// The root data in force, as one value: the stores in display order, the
// shared root pool, the client rows of clients.json and the user's own
// store. The driver makes it from the data set the update chose and hands
// it to every analysis. Batch runs share one between threads: nothing in it
// changes once made, and what is made on first use is made under a lock.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/clients.h"
#include "store/prepared.h"
#include "store/store.h"
#include "x509/certificate.h"

namespace tessaro {

// The pool certificate with a fingerprint, unparsed: views into the data,
// valid while the pool lives.
struct PoolRecord {
  ByteView der, subject, spki;
};

// The root certificates of the data (os-roots.pem) in a prepared image,
// each parsed when first asked for: parsing the whole pool costs more than
// an analysis, and one needs only the few roots a chain names.
class RootPool {
 public:
  // `image` reads `bytes` (null: bytes the program holds itself, such as the
  // embedded image); none: an empty pool.
  RootPool(std::shared_ptr<const std::string> bytes, std::optional<prepared::Image> image);
  ~RootPool();
  RootPool(const RootPool&) = delete;
  RootPool& operator=(const RootPool&) = delete;

  // Every certificate, in pool order (parses them all).
  const std::vector<Cert>& all() const;
  // The certificates whose subject name bytes equal `subject`, in pool order:
  // the same certificates `all` holds, without parsing the rest.
  const std::vector<Cert>& issuers(ByteView subject) const;
  // The certificates whose display name is `displayName`, in pool order.
  std::vector<Cert> named(const std::string& displayName) const;
  // The certificate with this fingerprint, unparsed or parsed; none when the
  // pool does not hold it.
  std::optional<PoolRecord> record(const std::string& fingerprint) const;
  Cert certificate(const std::string& fingerprint) const;

 private:
  struct Parsed;
  std::shared_ptr<const std::string> bytes_;
  std::optional<prepared::Image> image_;
  std::unique_ptr<Parsed> parsed_;
};

class RootData {
 public:
  // The stores of these data files; an empty set stands for the embedded
  // data. `own` (the user's roots, see ownStore) follows the published stores.
  static RootData fromFiles(DataFiles files, std::optional<Store> own = std::nullopt);
  // A prepared image, such as a bundle's cached form; null, or an image that
  // does not open, stands for the embedded data.
  static RootData fromImage(std::shared_ptr<const std::string> image, std::optional<Store> own = std::nullopt);
  static RootData embedded(std::optional<Store> own = std::nullopt) { return fromImage(nullptr, std::move(own)); }

  RootData(RootData&&) noexcept;
  RootData& operator=(RootData&&) noexcept;
  ~RootData();

  // Every store, in display order (the user's own last).
  const std::vector<Store>& stores() const;
  const RootPool& pool() const;
  // The client rows of clients.json (none when the data lacks it).
  const std::vector<ClientRow>& clientRows() const;
  // The row of a store: by family and the file's "version" key, else by the
  // version taken from the file name (with a leading "<family>-" dropped).
  const ClientRow* clientFor(const Store& s) const;
  // The row of a family and version exactly as clients.json names them.
  const ClientRow* clientFor(const std::string& family, const std::string& version) const;

 private:
  struct Data;
  explicit RootData(std::unique_ptr<Data> d);
  std::unique_ptr<Data> d_;
};

}  // namespace tessaro
