#include "store/store.h"

namespace tessaro {

namespace {
DataFiles& installed() {
  static DataFiles files;
  return files;
}
}  // namespace

void installDataFiles(DataFiles files) { installed() = std::move(files); }
void loadStores() {}
const std::vector<Store>& storeList() {
  static std::vector<Store> none;
  return none;
}
const std::vector<Cert>& rootPool() {
  static std::vector<Cert> none;
  return none;
}
void resetStores() {}

}  // namespace tessaro
