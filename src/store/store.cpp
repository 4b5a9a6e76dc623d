#include "store/store.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>

#include "store/prepared.h"
#include "x509/der.h"

namespace tessaro {

namespace {

// Parsing a certificate costs far more than the whole path search, and a run
// needs only the few roots whose subject names a chain asks for; so pool
// certificates are parsed when first asked for.
struct PoolBlock {
  Cert cert;
  bool tried = false;
};

struct State {
  // Batch runs analyse several targets at once: the lazily parsed pool and
  // its indexes are filled under this lock; what they hand out never changes.
  std::mutex mu;
  std::optional<DataFiles> installed;
  std::optional<Store> own;
  std::shared_ptr<const std::string> installedImage;
  bool loaded = false;
  std::string built;  // the image made from installed files
  std::optional<prepared::Image> image;
  std::vector<Store> stores;
  std::vector<prepared::StoreIndex> indexes;  // one per store, pointed to by Store::index
  std::vector<PoolBlock> blocks;  // pool order
  std::unordered_map<std::string, std::vector<Cert>> issuersBySubject;
  bool poolComplete = false;
  std::vector<Cert> pool;
  // clients.json, decoded when first asked for (file targets never ask)
  std::optional<std::string_view> clientsText;  // into the installed files or the image
  bool clientsDecoded = false;
  std::vector<ClientRow> clients;
  std::map<std::pair<std::string, std::string>, size_t> clientIndex;  // (family, version) -> row
};

State& state() {
  static State* s = new State;  // never freed: tearing the index down at exit is wasted work
  return *s;
}

const Cert& parsed(State& st, size_t i) {
  PoolBlock& b = st.blocks[i];
  if (!b.tried) {
    b.tried = true;
    b.cert = Certificate::parse(st.image->pool(i).der);
  }
  return b.cert;
}

// The pool of installed data files, in an image of its own.
std::string poolImage(const DataFiles& files) {
  DataFiles pool;
  if (auto it = files.find("os-roots.pem"); it != files.end()) pool.insert(*it);
  return prepared::build(pool);
}

}  // namespace

std::optional<size_t> Store::fingerprintEntry(const std::string& fp) const {
  if (index) return index->byFingerprint(fp);
  if (auto it = byFP.find(fp); it != byFP.end()) return it->second;
  return std::nullopt;
}

std::optional<size_t> Store::serialEntry(const std::string& serialKey) const {
  if (index) return index->bySerial(serialKey);
  if (auto it = bySer.find(serialKey); it != bySer.end()) return it->second;
  return std::nullopt;
}

namespace {

// The root certificates at hand with the subject and key of `c`: the store's own, then the pool's.
std::vector<Cert> keyTwins(const Store& s, const Certificate& c) {
  auto sameKey = [&](const Certificate& p) {
    return std::ranges::equal(p.subject(), c.subject()) && std::ranges::equal(p.spki(), c.spki());
  };
  std::vector<Cert> out;
  for (const Cert& a : s.anchors)
    if (sameKey(*a)) out.push_back(a);
  for (const Cert& p : poolIssuers(c.subject()))
    if (sameKey(*p)) out.push_back(p);
  return out;
}

}  // namespace

// A trust anchor is a name and a key: a certificate is a store's root when
// it is that root, or carries the subject and public key of the root's
// certificate (a re-issued or cross-signed copy). Serial and name say
// nothing about the key, so they only serve entries without a fingerprint,
// and then only for the subject and key of the root certificate they find.
const storeRoot* Store::entryFor(const Certificate& c) const {
  if (auto i = fingerprintEntry(c.fingerprint())) return &Roots[*i];
  std::vector<Cert> twins = keyTwins(*this, c);
  for (const Cert& t : twins)
    if (auto i = fingerprintEntry(t->fingerprint())) return &Roots[*i];
  auto i = serialEntry(c.serialHex());
  if (!i) return nullptr;
  const storeRoot& r = Roots[*i];
  if (!r.SHA256.empty() || r.Name.empty() || c.subjectString().find(r.Name) == std::string::npos) return nullptr;
  for (const Cert& t : twins)
    if (t->serialHex() == c.serialHex() && t->subjectString().find(r.Name) != std::string::npos) return &r;
  return nullptr;
}

void installDataFiles(DataFiles files) {
  State& st = state();
  std::lock_guard lock(st.mu);
  st.installed = std::move(files);
  st.installedImage.reset();
}

void installPreparedData(std::shared_ptr<const std::string> image) {
  State& st = state();
  std::lock_guard lock(st.mu);
  st.installedImage = std::move(image);
  st.installed.reset();
}

namespace {

// basicConstraints with cA set.
bool isCA(const Certificate& c) {
  for (const Extension& e : c.extensions()) {
    if (e.oid != "2.5.29.19") continue;
    auto seq = der::read(e.value);
    if (!seq || seq->tag != der::kSequence) return false;
    auto flag = der::Reader(seq->content).nextIf(0x01);  // BOOLEAN, DEFAULT FALSE
    return flag && flag->content.size() == 1 && flag->content[0] != 0;
  }
  return false;
}

}  // namespace

Result<Store> ownStore(const std::vector<Cert>& roots) {
  Result<Store> r;
  Store& s = r.value;
  s.Family = "own";
  s.Version = "own";
  auto [label, order] = storeLabel(s.Family, s.Version);
  s.Label = std::move(label);
  s.order = std::move(order);
  s.Note = "roots given with -roots";
  for (size_t i = 0; i < roots.size(); i++) {
    const Cert& c = roots[i];
    // A server certificate taken for a root would make itself trusted.
    if (!isCA(*c) && !c->selfIssued())
      return failure<Store>("certificate " + std::to_string(i + 1) + " (" + name(*c) + ") is not a CA certificate");
    if (s.byFP.count(c->fingerprint())) continue;
    storeRoot e;
    e.Name = name(*c);
    e.SHA256 = c->fingerprint();
    e.Status = "trusted";
    s.byFP[e.SHA256] = s.Roots.size();
    s.Roots.push_back(std::move(e));
    s.anchors.push_back(c);
  }
  return r;
}

void installOwnStore(Store own) {
  State& st = state();
  std::lock_guard lock(st.mu);
  st.own = std::move(own);
}

void loadStores() {
  State& st = state();
  std::lock_guard lock(st.mu);
  if (st.loaded) return;
  st.loaded = true;
  // An installed set with no files at all would leave every verdict empty;
  // the embedded set is the better answer then. Installed files are decoded
  // here; the embedded data and a bundle's cached form are prepared images.
  if (st.installed && !st.installed->empty() && !st.installedImage) {
    st.stores = prepared::decodeStores(*st.installed);
    st.built = poolImage(*st.installed);
    st.image = prepared::Image::open(st.built);
  } else {
    if (st.installedImage) st.image = prepared::Image::open(*st.installedImage);
    if (!st.image) st.image = prepared::Image::open(prepared::embeddedImage());
    if (st.image) {  // an embedded image that does not open is a build fault: no stores then
      std::vector<prepared::PreparedStore> stores = st.image->stores();
      st.indexes.reserve(stores.size());
      for (auto& p : stores) {
        st.indexes.push_back(p.index);
        p.store.index = &st.indexes.back();
        st.stores.push_back(std::move(p.store));
      }
    }
  }
  if (st.own) st.stores.push_back(*st.own);
  if (st.image) st.blocks.resize(st.image->poolSize());
  if (st.installed && !st.installed->empty() && !st.installedImage) {
    if (auto it = st.installed->find("clients.json"); it != st.installed->end()) st.clientsText = it->second;  // the map's node stays
  } else if (st.image) {
    st.clientsText = st.image->file("clients.json");
  }
}

const std::vector<ClientRow>& clientRows() {
  State& st = state();
  std::lock_guard lock(st.mu);
  if (!st.clientsDecoded) {
    st.clientsDecoded = true;
    if (st.clientsText) st.clients = decodeClients(std::string(*st.clientsText));
    for (size_t i = 0; i < st.clients.size(); i++)
      st.clientIndex.emplace(std::pair{st.clients[i].Family, st.clients[i].Version}, i);  // the first row wins
  }
  return st.clients;
}

const ClientRow* clientFor(const std::string& family, const std::string& version) {
  const std::vector<ClientRow>& rows = clientRows();
  State& st = state();
  auto it = st.clientIndex.find({family, version});
  return it == st.clientIndex.end() ? nullptr : &rows[it->second];
}

const ClientRow* clientFor(const Store& s) {
  std::string prefix = s.Family + "-";
  std::string bare = s.Version.rfind(prefix, 0) == 0 ? s.Version.substr(prefix.size()) : s.Version;
  for (const std::string* v : {&s.dataVersion, &s.Version, (const std::string*)&bare})
    if (!v->empty())
      if (const ClientRow* r = clientFor(s.Family, *v)) return r;
  return nullptr;
}

const std::vector<Store>& storeList() { return state().stores; }

const std::vector<Cert>& rootPool() {
  State& st = state();
  std::lock_guard lock(st.mu);
  if (!st.poolComplete) {
    st.poolComplete = true;
    for (size_t i = 0; i < st.blocks.size(); i++)
      if (const Cert& c = parsed(st, i)) st.pool.push_back(c);
  }
  return st.pool;
}

const std::vector<Cert>& poolIssuers(ByteView subject) {
  State& st = state();
  std::lock_guard lock(st.mu);
  std::string key((const char*)subject.data(), subject.size());
  if (auto it = st.issuersBySubject.find(key); it != st.issuersBySubject.end()) return it->second;
  std::vector<Cert> found;
  if (st.image)
    for (size_t i : st.image->withSubject(subject))
      if (const Cert& c = parsed(st, i)) found.push_back(c);
  return st.issuersBySubject.emplace(std::move(key), std::move(found)).first->second;
}

Cert rootCertificate(const Store& s, const Cert& top) {
  if (s.fingerprintEntry(top->fingerprint())) return top;
  for (const Cert& t : keyTwins(s, *top))
    if (s.fingerprintEntry(t->fingerprint())) return t;
  return top;
}

std::vector<Cert> poolNamed(const std::string& displayName) {
  State& st = state();
  std::lock_guard lock(st.mu);
  std::vector<Cert> found;
  if (st.image)
    for (size_t i : st.image->withName(displayName))
      if (const Cert& c = parsed(st, i)) found.push_back(c);
  return found;
}

std::optional<PoolRecord> poolRecord(const std::string& fingerprint) {
  State& st = state();
  if (!st.image) return std::nullopt;
  auto i = st.image->withFingerprint(fingerprint);
  if (!i) return std::nullopt;
  prepared::PoolEntry e = st.image->pool(*i);
  return PoolRecord{e.der, e.subject, e.spki};
}

Cert poolCertificate(const std::string& fingerprint) {
  State& st = state();
  if (!st.image) return nullptr;
  auto i = st.image->withFingerprint(fingerprint);
  if (!i) return nullptr;
  std::lock_guard lock(st.mu);
  return parsed(st, *i);
}

void resetStores() {
  State& st = state();
  std::lock_guard lock(st.mu);
  st.installed.reset();
  st.installedImage.reset();
  st.own.reset();
  st.loaded = false;
  st.image.reset();
  st.built.clear();
  st.stores.clear();
  st.indexes.clear();
  st.blocks.clear();
  st.issuersBySubject.clear();
  st.poolComplete = false;
  st.pool.clear();
  st.clientsText.reset();
  st.clientsDecoded = false;
  st.clients.clear();
  st.clientIndex.clear();
}

}  // namespace tessaro
