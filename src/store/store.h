// Root store data: the data files (embedded or from a signed bundle), the
// store index built from them, and the shared root pool. storeList and
// rootPool are filled by the first loadStores of a run and read-only after.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "store/clients.h"
#include "common/result.h"
#include "x509/certificate.h"

namespace tessaro {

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

  // The store's entry for a certificate: by fingerprint, else by serial when
  // the entry's name occurs in the certificate's subject string.
  const storeRoot* entryFor(const Certificate& c) const;
};

// The embedded data files and the trimmed VERSION text.
std::pair<DataFiles, std::string> embeddedFiles();
// Installs the data set that loadStores reads (chosen by the root data update).
void installDataFiles(DataFiles files);
// The store of family "own" for the user's roots (all trusted), or why a
// certificate cannot be one: a root must be a CA certificate or self-issued.
Result<Store> ownStore(const std::vector<Cert>& roots);
// Adds that store after the published ones at the next loadStores.
void installOwnStore(Store own);
// Fills storeList and rootPool once; later calls do nothing.
void loadStores();
const std::vector<Store>& storeList();
const std::vector<Cert>& rootPool();
// The root pool certificates whose subject name bytes equal `subject`, in
// pool order: the same certificates rootPool holds, without parsing the rest
// of the pool (parsing all of it costs more than a whole analysis).
const std::vector<Cert>& poolIssuers(ByteView subject);
// The pool certificates whose display name is `displayName`, in pool order.
std::vector<Cert> poolNamed(const std::string& displayName);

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
// android 0, apple 1, windows 2, linux 3, routeros 4, own 5; unknown families 0.
int familyRank(const std::string& family);

// Forgets the loaded stores and the installed data set (tests only).
void resetStores();

}  // namespace tessaro
