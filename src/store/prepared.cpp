#include "store/prepared.h"

#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <numeric>
#include <unordered_map>

#include "common/strings.h"
#include "x509/der.h"
#include "x509/pem.h"

namespace tessaro::prepared {

// Layout, all numbers little-endian u32 unless said otherwise. A "ref" is an
// offset and a length into the data area; other offsets count from the
// image's start.
//   header (64 bytes): magic, total size, data offset and length, store count
//     and offset, pool count and offset, offsets of the three pool indexes,
//     the source ref, count and offset of the files carried as they are
//   store (72 bytes): family, version, label and note refs; count and offset
//     of the order numbers (i64), of the roots (7 refs each), of the
//     fingerprint table and of the serial table (key ref and root index each,
//     sorted by key); the ref of the file's own "version" key
//   file (16 bytes): name and content refs, sorted by name
//   pool entry (40 bytes): der, subject, spki, fingerprint and name refs
//   pool indexes: pool positions sorted by subject, by name, by fingerprint
//     (ties in pool order)
namespace {

constexpr char kMagic[8] = {'T', 'S', 'P', 'R', 'E', 'P', '0', '1'};
constexpr uint32_t kHeader = 64, kStoreRec = 72, kRootRec = 56, kKeyRec = 12, kPoolRec = 40;

uint32_t get32(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

void put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) s[at + i] = (char)(v >> (8 * i));
}

void add32(std::string& s, uint32_t v) {
  s.resize(s.size() + 4);
  put32(s, s.size() - 4, v);
}

// --- decoding the data files (the rules RootData follows) ---

using strings::upper;

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Serial text as an index key: an optional sign, then hexadecimal digits,
// written again without leading zeros. Empty when the text is not such a number.
std::string serialKey(const std::string& s) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  if (i == s.size()) return "";
  for (size_t k = i; k < s.size(); k++)
    if (!isHex(s[k])) return "";
  size_t nz = s.find_first_not_of('0', i);
  if (nz == std::string::npos) return "0";
  return (neg ? "-" : "") + upper(s.substr(nz));
}

// A string field; JSON null counts as empty, any other type spoils the file.
bool readString(simdjson::dom::element e, std::string& out) {
  if (e.is_null()) {
    out.clear();
    return true;
  }
  std::string_view v;
  if (e.get_string().get(v)) return false;
  out.assign(v);
  return true;
}

bool readRoot(simdjson::dom::element e, StoreRoot& r) {
  if (e.is_null()) return true;
  simdjson::dom::object o;
  if (e.get_object().get(o)) return false;
  for (auto field : o) {
    std::string_view k = field.key;
    std::string* dst = k == "name"             ? &r.Name
                       : k == "sha256"         ? &r.SHA256
                       : k == "serial"         ? &r.Serial
                       : k == "status"         ? &r.Status
                       : k == "eku"            ? &r.EKU
                       : k == "expires"        ? &r.Expires
                       : k == "distrust_after" ? &r.DistrustAfter
                                               : nullptr;
    if (dst && !readString(field.value, *dst)) return false;
  }
  return true;
}

// A store file as decoded, with its "source", read only for the label.
struct DecodedStore {
  Store store;
  std::string source;
};

// Decodes one store file; nullopt when it is not a store-shaped JSON object.
std::optional<DecodedStore> decodeStore(simdjson::dom::parser& parser, const std::string& text) {
  simdjson::dom::element doc;
  if (parser.parse(text.data(), text.size()).get(doc)) return std::nullopt;
  simdjson::dom::object o;
  if (doc.get_object().get(o)) return std::nullopt;
  DecodedStore d;
  Store& s = d.store;
  for (auto field : o) {
    std::string_view k = field.key;
    if (k == "os") {
      if (!readString(field.value, s.Family)) return std::nullopt;
    } else if (k == "note") {
      if (!readString(field.value, s.Note)) return std::nullopt;
    } else if (k == "version") {
      if (!readString(field.value, s.dataVersion)) s.dataVersion.clear();  // read for clients.json only
    } else if (k == "source") {
      if (!readString(field.value, d.source)) d.source.clear();  // read for the label only
    } else if (k == "roots") {
      s.Roots.clear();
      if (field.value.is_null()) continue;
      simdjson::dom::array roots;
      if (field.value.get_array().get(roots)) return std::nullopt;
      for (auto item : roots) {
        StoreRoot r;
        if (!readRoot(item, r)) return std::nullopt;
        s.Roots.push_back(std::move(r));
      }
    }
  }
  return d;
}

std::string versionOf(const std::string& fileName) {
  std::string base = fileName.substr(fileName.rfind('/') + 1);
  base = base.substr(0, base.size() - 5);  // ".json"
  if (base.rfind("routeros-", 0) == 0) base = base.substr(9);
  return base;
}

bool orderBefore(const Store& a, const Store& b) {
  if (a.Family != b.Family) return familyRank(a.Family) < familyRank(b.Family);
  return std::lexicographical_compare(a.order.begin(), a.order.end(), b.order.begin(), b.order.end());
}

void index(Store& s) {
  for (size_t i = 0; i < s.Roots.size(); i++) {
    const StoreRoot& r = s.Roots[i];
    if (!r.SHA256.empty()) s.byFP[upper(r.SHA256)] = i;
    if (!r.Serial.empty()) {
      std::string key = serialKey(r.Serial);
      if (!key.empty()) s.bySer[key] = i;
    }
  }
}

}  // namespace

std::vector<Store> decodeStores(const DataFiles& files) {
  std::vector<Store> stores;
  simdjson::dom::parser parser;
  for (const auto& [fileName, text] : files) {  // std::map: byte order of names
    if (fileName.rfind("stores/", 0) != 0 || fileName.size() < 5 ||
        fileName.compare(fileName.size() - 5, 5, ".json") != 0)
      continue;
    auto d = decodeStore(parser, text);
    if (!d) continue;
    Store& s = d->store;
    s.Version = versionOf(fileName);
    index(s);
    auto [label, order] = storeLabel(s.Family, s.Version, listRelease(s.Note, d->source));
    s.Label = std::move(label);
    s.order = std::move(order);
    stores.push_back(std::move(s));
  }
  std::stable_sort(stores.begin(), stores.end(), orderBefore);
  return stores;
}

namespace {

struct PoolCert {
  Bytes der;
  size_t subjectAt = 0, subjectLen = 0, spkiAt = 0, spkiLen = 0;
  std::string fingerprint, name;
};

// Subject and public-key info of a DER certificate, found without a full
// parse; left empty when the structure does not hold them (then it will not
// parse either).
void locate(PoolCert& c) {
  ByteView d(c.der);
  auto outer = der::read(d);
  if (!outer || outer->tag != der::kSequence) return;
  auto tbs = der::Reader(outer->content).nextIf(der::kSequence);
  if (!tbs) return;
  der::Reader t(tbs->content);
  t.nextIf(der::kContext0);
  for (uint8_t tag : {der::kInteger, der::kSequence, der::kSequence, der::kSequence})
    if (!t.nextIf(tag)) return;
  auto subject = t.nextIf(der::kSequence);
  if (!subject) return;
  c.subjectAt = (size_t)(subject->whole.data() - d.data());
  c.subjectLen = subject->whole.size();
  if (auto spki = t.nextIf(der::kSequence)) {
    c.spkiAt = (size_t)(spki->whole.data() - d.data());
    c.spkiLen = spki->whole.size();
  }
}

std::vector<PoolCert> decodePool(const DataFiles& files) {
  std::vector<PoolCert> pool;
  auto it = files.find("os-roots.pem");
  if (it == files.end()) return pool;
  ByteView rest((const uint8_t*)it->second.data(), it->second.size());
  while (auto block = pem::next(rest)) {
    PoolCert c;
    c.der = std::move(block->bytes);
    locate(c);
    c.fingerprint = sha256Hex(c.der);
    if (c.subjectLen) c.name = nameOfSubject(ByteView(c.der).subspan(c.subjectAt, c.subjectLen));
    pool.push_back(std::move(c));
  }
  return pool;
}

class Writer {
 public:
  std::string tables, data;

  // Strings repeat across stores (one root is listed by many versions): each
  // distinct text is stored once.
  std::pair<uint32_t, uint32_t> text(std::string_view s) {
    if (s.empty()) return {0, 0};
    auto [it, added] = seen_.emplace(std::string(s), (uint32_t)data.size());
    if (added) data.append(s);
    return {it->second, (uint32_t)s.size()};
  }
  uint32_t blob(ByteView b) {
    uint32_t at = (uint32_t)data.size();
    data.append((const char*)b.data(), b.size());
    return at;
  }
  void ref(std::pair<uint32_t, uint32_t> r) {
    add32(tables, r.first);
    add32(tables, r.second);
  }
  uint32_t here() const { return kHeader + (uint32_t)tables.size(); }

 private:
  std::unordered_map<std::string, uint32_t> seen_;
};

// Index entries of one store: later entries with the same key replace earlier ones.
void writeKeys(Writer& w, const std::map<std::string, uint32_t>& keys, uint32_t& count, uint32_t& offset) {
  count = (uint32_t)keys.size();
  offset = w.here();
  for (const auto& [key, index] : keys) {
    w.ref(w.text(key));
    add32(w.tables, index);
  }
}

template <class Key>
void writeOrder(Writer& w, size_t n, Key key) {
  std::vector<uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return key(a) < key(b); });
  for (uint32_t i : order) add32(w.tables, i);
}

}  // namespace

std::string build(const DataFiles& files, std::string_view source) {
  std::vector<Store> stores = decodeStores(files);
  std::vector<PoolCert> pool = decodePool(files);
  Writer w;

  std::vector<uint32_t> storeFields;  // 18 numbers per store, written after their arrays
  for (const Store& s : stores) {
    std::map<std::string, uint32_t> byFP(s.byFP.begin(), s.byFP.end()), bySer(s.bySer.begin(), s.bySer.end());
    for (const std::string* t : {&s.Family, &s.Version, &s.Label, &s.Note}) {
      auto [off, len] = w.text(*t);
      storeFields.push_back(off);
      storeFields.push_back(len);
    }
    storeFields.push_back((uint32_t)s.order.size());
    storeFields.push_back(w.here());
    for (int64_t v : s.order) {
      add32(w.tables, (uint32_t)(uint64_t)v);
      add32(w.tables, (uint32_t)((uint64_t)v >> 32));
    }
    storeFields.push_back((uint32_t)s.Roots.size());
    storeFields.push_back(w.here());
    for (const StoreRoot& r : s.Roots)
      for (const std::string* t : {&r.Name, &r.SHA256, &r.Serial, &r.Status, &r.EKU, &r.Expires, &r.DistrustAfter})
        w.ref(w.text(*t));
    uint32_t n, off;
    writeKeys(w, byFP, n, off);
    storeFields.push_back(n);
    storeFields.push_back(off);
    writeKeys(w, bySer, n, off);
    storeFields.push_back(n);
    storeFields.push_back(off);
    auto dv = w.text(s.dataVersion);
    storeFields.push_back(dv.first);
    storeFields.push_back(dv.second);
  }
  uint32_t storesOff = w.here();
  for (uint32_t v : storeFields) add32(w.tables, v);

  uint32_t poolOff = w.here();
  for (const PoolCert& c : pool) {
    uint32_t at = w.blob(c.der);
    w.ref({at, (uint32_t)c.der.size()});
    w.ref({c.subjectLen ? at + (uint32_t)c.subjectAt : 0, (uint32_t)c.subjectLen});
    w.ref({c.spkiLen ? at + (uint32_t)c.spkiAt : 0, (uint32_t)c.spkiLen});
    w.ref(w.text(c.fingerprint));
    w.ref(w.text(c.name));
  }
  auto subjectOf = [&](uint32_t i) {
    return std::string_view((const char*)pool[i].der.data() + pool[i].subjectAt, pool[i].subjectLen);
  };
  uint32_t bySubjectOff = w.here();
  writeOrder(w, pool.size(), subjectOf);
  uint32_t byNameOff = w.here();
  writeOrder(w, pool.size(), [&](uint32_t i) { return std::string_view(pool[i].name); });
  uint32_t byFPOff = w.here();
  writeOrder(w, pool.size(), [&](uint32_t i) { return std::string_view(pool[i].fingerprint); });
  auto src = w.text(source);
  uint32_t filesOff = w.here(), nFiles = 0;
  for (const auto& [name, content] : files) {  // std::map: sorted by name
    if (name == "os-roots.pem" || (name.rfind("stores/", 0) == 0 && name.size() >= 5 &&
                                   name.compare(name.size() - 5, 5, ".json") == 0))
      continue;
    w.ref(w.text(name));
    w.ref({w.blob(ByteView((const uint8_t*)content.data(), content.size())), (uint32_t)content.size()});
    nFiles++;
  }

  std::string out(kHeader, '\0');
  memcpy(out.data(), kMagic, sizeof kMagic);
  uint32_t dataOff = kHeader + (uint32_t)w.tables.size();
  uint32_t fields[] = {dataOff + (uint32_t)w.data.size(),
                       dataOff,
                       (uint32_t)w.data.size(),
                       (uint32_t)stores.size(),
                       storesOff,
                       (uint32_t)pool.size(),
                       poolOff,
                       bySubjectOff,
                       byNameOff,
                       byFPOff,
                       src.first,
                       src.second,
                       nFiles,
                       filesOff};
  for (size_t i = 0; i < std::size(fields); i++) put32(out, 8 + 4 * i, fields[i]);
  out += w.tables;
  out += w.data;
  return out;
}

// --- reading ---

namespace {

struct Bounds {
  const uint8_t* base;
  uint32_t size, dataOff, dataLen;

  bool table(uint32_t off, uint32_t count, uint32_t rec) const {
    return off >= kHeader && off <= dataOff && (uint64_t)count * rec <= dataOff - off;
  }
  bool ref(const uint8_t* p) const {
    uint32_t off = get32(p), len = get32(p + 4);
    return off <= dataLen && len <= dataLen - off;
  }
};

std::string_view textAt(const uint8_t* base, uint32_t dataOff, const uint8_t* ref) {
  return std::string_view((const char*)base + dataOff + get32(ref), get32(ref + 4));
}

}  // namespace

std::optional<Image> Image::open(std::string_view bytes) {
  if (bytes.size() < kHeader || bytes.size() > UINT32_MAX || memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
    return std::nullopt;
  const uint8_t* p = (const uint8_t*)bytes.data();
  Bounds b{p, (uint32_t)bytes.size(), get32(p + 12), get32(p + 16)};
  if (get32(p + 8) != b.size || b.dataOff < kHeader || b.dataOff > b.size || b.dataLen != b.size - b.dataOff)
    return std::nullopt;
  Image im;
  im.bytes_ = bytes;
  im.nStores_ = get32(p + 20);
  im.storesOff_ = get32(p + 24);
  im.nPool_ = get32(p + 28);
  im.poolOff_ = get32(p + 32);
  im.bySubjectOff_ = get32(p + 36);
  im.byNameOff_ = get32(p + 40);
  im.byFPOff_ = get32(p + 44);
  im.nFiles_ = get32(p + 56);
  im.filesOff_ = get32(p + 60);
  if (!b.ref(p + 48) || !b.table(im.storesOff_, im.nStores_, kStoreRec) ||
      !b.table(im.poolOff_, im.nPool_, kPoolRec) || !b.table(im.filesOff_, im.nFiles_, 16))
    return std::nullopt;
  for (uint32_t i = 0; i < im.nFiles_ * 2; i++)
    if (!b.ref(p + im.filesOff_ + 8 * i)) return std::nullopt;
  for (uint32_t off : {im.bySubjectOff_, im.byNameOff_, im.byFPOff_}) {
    if (!b.table(off, im.nPool_, 4)) return std::nullopt;
    for (uint32_t i = 0; i < im.nPool_; i++)
      if (get32(p + off + 4 * i) >= im.nPool_) return std::nullopt;
  }
  for (uint32_t i = 0; i < im.nPool_; i++)
    for (uint32_t k = 0; k < 5; k++)
      if (!b.ref(p + im.poolOff_ + i * kPoolRec + 8 * k)) return std::nullopt;
  for (uint32_t s = 0; s < im.nStores_; s++) {
    const uint8_t* r = p + im.storesOff_ + s * kStoreRec;
    for (int k : {0, 1, 2, 3, 8})
      if (!b.ref(r + 8 * k)) return std::nullopt;
    uint32_t nOrder = get32(r + 32), nRoots = get32(r + 40), nFP = get32(r + 48), nSer = get32(r + 56);
    if (!b.table(get32(r + 36), nOrder, 8) || !b.table(get32(r + 44), nRoots, kRootRec) ||
        !b.table(get32(r + 52), nFP, kKeyRec) || !b.table(get32(r + 60), nSer, kKeyRec))
      return std::nullopt;
    // The entries and keys themselves are checked where they are read, so
    // that opening costs nothing per entry.
  }
  return im;
}

std::string_view Image::source() const {
  const uint8_t* p = (const uint8_t*)bytes_.data();
  return textAt(p, get32(p + 12), p + 48);
}

std::optional<std::string_view> Image::file(std::string_view name) const {
  const uint8_t* p = (const uint8_t*)bytes_.data();
  uint32_t dataOff = get32(p + 12);
  uint32_t lo = 0, hi = nFiles_;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    const uint8_t* rec = p + filesOff_ + 16 * mid;
    int c = textAt(p, dataOff, rec).compare(name);
    if (c == 0) return textAt(p, dataOff, rec + 8);
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return std::nullopt;
}

std::vector<Store> Image::stores() const {
  const uint8_t* p = (const uint8_t*)bytes_.data();
  uint32_t dataOff = get32(p + 12);
  auto text = [&](const uint8_t* ref) { return std::string(textAt(p, dataOff, ref)); };
  std::vector<Store> out(nStores_);
  for (uint32_t s = 0; s < nStores_; s++) {
    const uint8_t* r = p + storesOff_ + s * kStoreRec;
    Store& st = out[s];
    st.Family = text(r);
    st.Version = text(r + 8);
    st.Label = text(r + 16);
    st.Note = text(r + 24);
    st.dataVersion = text(r + 64);
    const uint8_t* order = p + get32(r + 36);
    for (uint32_t i = 0; i < get32(r + 32); i++)
      st.order.push_back((int64_t)((uint64_t)get32(order + 8 * i) | (uint64_t)get32(order + 8 * i + 4) << 32));
    StoreIndex& ix = st.index.emplace();
    ix.base_ = p;
    ix.nRoots_ = get32(r + 40);
    ix.rootsOff_ = get32(r + 44);
    ix.nFP_ = get32(r + 48);
    ix.fpOff_ = get32(r + 52);
    ix.nSer_ = get32(r + 56);
    ix.serOff_ = get32(r + 60);
  }
  return out;
}

namespace {

// A text of an opened image, checked against its data: a damaged reference reads as empty.
std::string_view checkedText(const uint8_t* base, const uint8_t* ref) {
  Bounds b{base, get32(base + 8), get32(base + 12), get32(base + 16)};
  return b.ref(ref) ? textAt(base, b.dataOff, ref) : std::string_view();
}

// Binary search over key records (ref, index) sorted by key; an index past
// the store's entries (a damaged image) finds nothing.
std::optional<size_t> findKey(const uint8_t* base, uint32_t n, uint32_t off, uint32_t nRoots, std::string_view key) {
  uint32_t lo = 0, hi = n;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    std::string_view k = checkedText(base, base + off + mid * kKeyRec);
    int c = k.compare(key);
    if (c == 0) {
      uint32_t i = get32(base + off + mid * kKeyRec + 8);
      return i < nRoots ? std::optional<size_t>(i) : std::nullopt;
    }
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return std::nullopt;
}

}  // namespace

std::optional<size_t> StoreIndex::byFingerprint(std::string_view upperHex) const {
  return base_ ? findKey(base_, nFP_, fpOff_, nRoots_, upperHex) : std::nullopt;
}

std::optional<size_t> StoreIndex::bySerial(std::string_view key) const {
  return base_ ? findKey(base_, nSer_, serOff_, nRoots_, key) : std::nullopt;
}

StoreRoot StoreIndex::root(size_t i) const {
  StoreRoot out;
  const uint8_t* ref = base_ + rootsOff_ + i * kRootRec;
  for (std::string* f : {&out.Name, &out.SHA256, &out.Serial, &out.Status, &out.EKU, &out.Expires, &out.DistrustAfter}) {
    *f = checkedText(base_, ref);
    ref += 8;
  }
  return out;
}

PoolEntry Image::pool(size_t i) const {
  const uint8_t* p = (const uint8_t*)bytes_.data();
  uint32_t dataOff = get32(p + 12);
  const uint8_t* r = p + poolOff_ + i * kPoolRec;
  auto bytes = [&](const uint8_t* ref) { return ByteView(p + dataOff + get32(ref), get32(ref + 4)); };
  return {bytes(r), bytes(r + 8), bytes(r + 16), textAt(p, dataOff, r + 24), textAt(p, dataOff, r + 32)};
}

namespace {

// Pool positions in the sorted index at `off` whose key equals `want`.
template <class Key>
std::vector<size_t> equalRange(const uint8_t* p, uint32_t off, uint32_t n, std::string_view want, Key key) {
  auto at = [&](uint32_t k) { return get32(p + off + 4 * k); };
  uint32_t lo = 0, hi = n;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (key(at(mid)) < want)
      lo = mid + 1;
    else
      hi = mid;
  }
  std::vector<size_t> out;
  for (uint32_t k = lo; k < n && key(at(k)) == want; k++) out.push_back(at(k));
  return out;
}

std::string_view sv(ByteView b) { return std::string_view((const char*)b.data(), b.size()); }

}  // namespace

std::vector<size_t> Image::withSubject(ByteView subject) const {
  return equalRange((const uint8_t*)bytes_.data(), bySubjectOff_, nPool_, sv(subject),
                    [&](uint32_t i) { return sv(pool(i).subject); });
}

std::vector<size_t> Image::withName(std::string_view name) const {
  return equalRange((const uint8_t*)bytes_.data(), byNameOff_, nPool_, name,
                    [&](uint32_t i) { return pool(i).name; });
}

std::optional<size_t> Image::withFingerprint(std::string_view upperHex) const {
  auto found = equalRange((const uint8_t*)bytes_.data(), byFPOff_, nPool_, upperHex,
                          [&](uint32_t i) { return pool(i).fingerprint; });
  if (found.empty()) return std::nullopt;
  return found.front();
}

}  // namespace tessaro::prepared
