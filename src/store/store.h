// Root store data: the data files (embedded or from a signed bundle), the
// store index built from them, and the shared root pool. storeList and
// rootPool are filled by the first loadStores of a run and read-only after.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "store/clients.h"
#include "store/families.h"
#include "common/result.h"
#include "x509/certificate.h"

namespace tessaro {

namespace prepared {
class StoreIndex;
}

// Data file name ("VERSION", "os-roots.pem", "stores/apple/ios7.json", ...) to content.
using DataFiles = std::map<std::string, std::string>;

struct storeRoot {
  std::string Name;
  std::string SHA256;
  std::string Serial;
  std::string Status;  // "trusted", "blocked", "no-websites", "always-ask"
  std::string EKU;
  std::string Expires;
  std::string DistrustAfter;
};

struct Store {
  std::string Family;
  std::string Version;
  std::string Label;
  std::string Note;
  std::vector<storeRoot> Roots;
  std::unordered_map<std::string, size_t> byFP;   // fingerprint -> index into Roots
  std::unordered_map<std::string, size_t> bySer;  // normalised serial -> index into Roots
  std::vector<int64_t> order;
  std::string dataVersion;  // the file's own "version" key, which clients.json rows name
  // Certificates the store carries itself (the user's own roots); the
  // published stores find theirs in the shared pool.
  std::vector<Cert> anchors;
  // Stores loaded from root data look their entries up in the prepared
  // image's sorted tables; byFP and bySer are then empty.
  const prepared::StoreIndex* index = nullptr;

  // The store's entry for a certificate: by fingerprint; else the entry of a
  // root certificate at hand (anchors, then the pool) with the same subject
  // and public key; else, for an entry without a fingerprint, by serial and
  // name, when such a certificate of that serial and name is at hand.
  const storeRoot* entryFor(const Certificate& c) const;
  // Index into Roots of the entry for an upper-case fingerprint, or for a
  // normalised serial (upper-case hexadecimal without leading zeros).
  std::optional<size_t> fingerprintEntry(const std::string& fp) const;
  std::optional<size_t> serialEntry(const std::string& serialKey) const;
};

// The embedded data files and the trimmed VERSION text.
std::pair<DataFiles, std::string> embeddedFiles();
// The embedded VERSION text alone, trimmed.
std::string embeddedDataVersion();
// Installs the data set that loadStores reads (chosen by the root data update):
// data files, or a bundle's prepared image (see store/prepared.h).
void installDataFiles(DataFiles files);
// The store of family "own" for the user's roots (all trusted), or why a
// certificate cannot be one: a root must be a CA certificate or self-issued.
Result<Store> ownStore(const std::vector<Cert>& roots);
// Adds that store after the published ones at the next loadStores.
void installOwnStore(Store own);
void installPreparedData(std::shared_ptr<const std::string> image);
// Fills storeList and rootPool once; later calls do nothing.
void loadStores();
const std::vector<Store>& storeList();
const std::vector<Cert>& rootPool();
// The root pool certificates whose subject name bytes equal `subject`, in
// pool order: the same certificates rootPool holds, without parsing the rest
// of the pool (parsing all of it costs more than a whole analysis).
const std::vector<Cert>& poolIssuers(ByteView subject);
// The store's own certificate of the root that `top` stands for: `top`
// itself, or the root certificate (the store's or the pool's) whose subject
// and key `top` shares.
Cert rootCertificate(const Store& s, const Cert& top);
// The pool certificates whose display name is `displayName`, in pool order.
std::vector<Cert> poolNamed(const std::string& displayName);
// The pool certificate with this fingerprint, unparsed (views into the loaded
// data, valid for the run) or parsed; none when the pool does not hold it.
struct PoolRecord {
  ByteView der, subject, spki;
};
std::optional<PoolRecord> poolRecord(const std::string& fingerprint);
Cert poolCertificate(const std::string& fingerprint);

// The client rows of the data set in force (clients.json; none when the set
// lacks it), read by loadStores.
const std::vector<ClientRow>& clientRows();
// The row of a store: by family and the file's "version" key, else by the
// version taken from the file name (with a leading "<family>-" dropped).
const ClientRow* clientFor(const Store& s);
// The row of a family and version exactly as clients.json names them.
const ClientRow* clientFor(const std::string& family, const std::string& version);

// Display label and sort numbers of a store.
std::pair<std::string, std::vector<int64_t>> storeLabel(const std::string& family, const std::string& version);
// Every maximal run of decimal digits, as numbers, in order.
std::vector<int64_t> nums(const std::string& text);

// Forgets the loaded stores and the installed data set (tests only).
void resetStores();

}  // namespace tessaro
