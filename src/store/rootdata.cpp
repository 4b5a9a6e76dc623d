#include "store/rootdata.h"

#include <atomic>
#include <map>
#include <mutex>
#include <unordered_map>

namespace tessaro {

namespace {

struct PoolBlock {
  Cert cert;
  bool tried = false;
};

// Each pool its own number, never reused, so a thread's memo of one pool's
// answers is never taken for another's.
std::atomic<uint64_t> poolNumbers{0};

// The answers this thread has had from one pool: a batch's threads ask the
// same few subjects hundreds of times per target, and even a shared lock on
// one mutex costs more than the search once cores share it.
struct IssuerMemo {
  uint64_t pool = 0;
  std::unordered_map<std::string_view, const std::vector<Cert>*> known;  // keys and values in the pool's map
};
thread_local IssuerMemo issuerMemo;

// The pool of data files, in an image of its own.
std::string poolImage(const DataFiles& files) {
  DataFiles pool;
  if (auto it = files.find("os-roots.pem"); it != files.end()) pool.insert(*it);
  return prepared::build(pool);
}

}  // namespace

// What the pool has parsed so far: filled under the lock; what it hands out
// never changes (the map's elements stay where they are when it grows).
struct RootPool::Parsed {
  std::mutex mu;
  uint64_t number = ++poolNumbers;
  std::vector<PoolBlock> blocks;  // pool order
  std::unordered_map<std::string, std::vector<Cert>> issuersBySubject;
  bool complete = false;
  std::vector<Cert> all;

  const Cert& at(const prepared::Image& image, size_t i) {
    PoolBlock& b = blocks[i];
    if (!b.tried) {
      b.tried = true;
      b.cert = Certificate::parse(image.pool(i).der);
    }
    return b.cert;
  }
};

RootPool::RootPool(std::shared_ptr<const std::string> bytes, std::optional<prepared::Image> image)
    : bytes_(std::move(bytes)), image_(std::move(image)), parsed_(std::make_unique<Parsed>()) {
  if (image_) parsed_->blocks.resize(image_->poolSize());
}

RootPool::~RootPool() = default;

const std::vector<Cert>& RootPool::all() const {
  std::lock_guard lock(parsed_->mu);
  if (!parsed_->complete) {
    parsed_->complete = true;
    for (size_t i = 0; i < parsed_->blocks.size(); i++)
      if (const Cert& c = parsed_->at(*image_, i)) parsed_->all.push_back(c);
  }
  return parsed_->all;
}

const std::vector<Cert>& RootPool::issuers(ByteView subject) const {
  static const std::vector<Cert> none;
  if (!image_) return none;
  std::string_view name((const char*)subject.data(), subject.size());
  IssuerMemo& memo = issuerMemo;
  if (memo.pool != parsed_->number) memo = IssuerMemo{parsed_->number, {}};
  if (auto it = memo.known.find(name); it != memo.known.end()) return *it->second;
  // Most names a chain carries belong to no root: the image says so without a lock.
  if (image_->withSubject(subject).empty()) return none;

  auto& known = parsed_->issuersBySubject;
  std::string key(name);
  std::lock_guard lock(parsed_->mu);
  auto it = known.find(key);
  if (it == known.end()) {
    std::vector<Cert> found;
    for (size_t i : image_->withSubject(subject))
      if (const Cert& c = parsed_->at(*image_, i)) found.push_back(c);
    it = known.emplace(std::move(key), std::move(found)).first;
  }
  memo.known.emplace(it->first, &it->second);
  return it->second;
}

std::vector<Cert> RootPool::named(const std::string& displayName) const {
  std::lock_guard lock(parsed_->mu);
  std::vector<Cert> found;
  if (image_)
    for (size_t i : image_->withName(displayName))
      if (const Cert& c = parsed_->at(*image_, i)) found.push_back(c);
  return found;
}

std::optional<PoolRecord> RootPool::record(const std::string& fingerprint) const {
  if (!image_) return std::nullopt;
  auto i = image_->withFingerprint(fingerprint);
  if (!i) return std::nullopt;
  prepared::PoolEntry e = image_->pool(*i);
  return PoolRecord{e.der, e.subject, e.spki};
}

Cert RootPool::certificate(const std::string& fingerprint) const {
  if (!image_) return nullptr;
  auto i = image_->withFingerprint(fingerprint);
  if (!i) return nullptr;
  std::lock_guard lock(parsed_->mu);
  return parsed_->at(*image_, *i);
}

struct RootData::Data {
  // The data set as given: files, else an image, else the embedded image.
  DataFiles files;
  std::shared_ptr<const std::string> image;
  std::optional<Store> own;

  // Made by the first use: a server target's probe goes on meanwhile.
  std::once_flag loaded;
  std::vector<Store> stores;
  std::shared_ptr<const RootPool> pool;
  std::optional<std::string_view> clientsText;  // into `files` or the image

  // clients.json, decoded when first asked for (file targets never ask)
  std::once_flag clientsDecoded;
  std::vector<ClientRow> clients;
  std::map<std::pair<std::string, std::string>, size_t> clientIndex;  // (family, version) -> row

  void load();
  const Data& ready() {
    std::call_once(loaded, [this] { load(); });
    return *this;
  }
};

void RootData::Data::load() {
  // An installed set with no files at all would leave every verdict empty;
  // the embedded set is the better answer then. Files are decoded here; the
  // embedded data and a bundle's cached form are prepared images.
  if (!files.empty()) {
    stores = prepared::decodeStores(files);
    auto built = std::make_shared<const std::string>(poolImage(files));
    pool = std::make_shared<const RootPool>(built, prepared::Image::open(*built));
    if (auto it = files.find("clients.json"); it != files.end()) clientsText = it->second;  // the map's node stays
  } else {
    std::optional<prepared::Image> im;
    if (image) im = prepared::Image::open(*image);
    if (!im) {
      image.reset();
      im = prepared::Image::open(prepared::embeddedImage());
    }
    // An embedded image that does not open is a build fault: no stores then.
    if (im) {
      stores = im->stores();
      clientsText = im->file("clients.json");
    }
    pool = std::make_shared<const RootPool>(image, im);
  }
  if (own) stores.push_back(std::move(*own));
  for (Store& s : stores) s.pool = pool;
}

RootData::RootData(std::unique_ptr<Data> d) : d_(std::move(d)) {}
RootData::RootData(RootData&&) noexcept = default;
RootData& RootData::operator=(RootData&&) noexcept = default;
RootData::~RootData() = default;

RootData RootData::fromFiles(DataFiles files, std::optional<Store> own) {
  auto d = std::make_unique<Data>();
  d->files = std::move(files);
  d->own = std::move(own);
  return RootData(std::move(d));
}

RootData RootData::fromImage(std::shared_ptr<const std::string> image, std::optional<Store> own) {
  auto d = std::make_unique<Data>();
  d->image = std::move(image);
  d->own = std::move(own);
  return RootData(std::move(d));
}

const std::vector<Store>& RootData::stores() const { return d_->ready().stores; }

const RootPool& RootData::pool() const { return *d_->ready().pool; }

const std::vector<ClientRow>& RootData::clientRows() const {
  Data& d = *d_;
  d.ready();
  std::call_once(d.clientsDecoded, [&d] {
    if (d.clientsText) d.clients = decodeClients(std::string(*d.clientsText));
    for (size_t i = 0; i < d.clients.size(); i++)
      d.clientIndex.emplace(std::pair{d.clients[i].Family, d.clients[i].Version}, i);  // the first row wins
  });
  return d.clients;
}

const ClientRow* RootData::clientFor(const std::string& family, const std::string& version) const {
  const std::vector<ClientRow>& rows = clientRows();
  auto it = d_->clientIndex.find({family, version});
  return it == d_->clientIndex.end() ? nullptr : &rows[it->second];
}

const ClientRow* RootData::clientFor(const Store& s) const {
  std::string prefix = s.Family + "-";
  std::string bare = s.Version.rfind(prefix, 0) == 0 ? s.Version.substr(prefix.size()) : s.Version;
  for (const std::string* v : {&s.dataVersion, &s.Version, (const std::string*)&bare})
    if (!v->empty())
      if (const ClientRow* r = clientFor(s.Family, *v)) return r;
  return nullptr;
}

}  // namespace tessaro
