#include "store/store.h"

#include <simdjson.h>

#include <algorithm>
#include <mutex>
#include <optional>

#include "x509/der.h"
#include "x509/pem.h"

namespace tessaro {

namespace {

// One block of the pool file. Parsing a certificate costs far more than the
// whole path search, and a run needs only the few roots whose subject names
// a chain asks for; so blocks are parsed when first asked for.
struct PoolBlock {
  Bytes der;
  Cert cert;
  bool tried = false;
};

struct State {
  // Batch runs analyse several targets at once: the lazily parsed pool and
  // its indexes are filled under this lock; what they hand out never changes.
  std::mutex mu;
  std::optional<DataFiles> installed;
  std::optional<Store> own;
  bool loaded = false;
  std::vector<Store> stores;
  std::vector<PoolBlock> blocks;  // file order
  std::unordered_map<std::string, std::vector<size_t>> blocksBySubject;
  std::unordered_map<std::string, std::vector<Cert>> issuersBySubject;
  std::unordered_map<std::string, std::vector<size_t>> blocksByName;  // built when first asked
  bool poolComplete = false;
  std::vector<Cert> pool;
  std::vector<ClientRow> clients;
  std::map<std::pair<std::string, std::string>, size_t> clientIndex;  // (family, version) -> row
};

State& state() {
  static State* s = new State;  // never freed: tearing the index down at exit is wasted work
  return *s;
}

std::string upper(std::string s) {
  for (auto& c : s) c = (char)toupper((unsigned char)c);
  return s;
}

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

bool readRoot(simdjson::dom::element e, storeRoot& r) {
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

// Decodes one store file; nullopt when it is not a store-shaped JSON object.
std::optional<Store> decodeStore(simdjson::dom::parser& parser, const std::string& text) {
  simdjson::dom::element doc;
  if (parser.parse(text.data(), text.size()).get(doc)) return std::nullopt;
  simdjson::dom::object o;
  if (doc.get_object().get(o)) return std::nullopt;
  Store s;
  for (auto field : o) {
    std::string_view k = field.key;
    if (k == "os") {
      if (!readString(field.value, s.Family)) return std::nullopt;
    } else if (k == "note") {
      if (!readString(field.value, s.Note)) return std::nullopt;
    } else if (k == "version") {
      if (!readString(field.value, s.dataVersion)) s.dataVersion.clear();  // read for clients.json only
    } else if (k == "roots") {
      s.Roots.clear();
      if (field.value.is_null()) continue;
      simdjson::dom::array roots;
      if (field.value.get_array().get(roots)) return std::nullopt;
      for (auto item : roots) {
        storeRoot r;
        if (!readRoot(item, r)) return std::nullopt;
        s.Roots.push_back(std::move(r));
      }
    }
  }
  return s;
}

std::string versionOf(const std::string& fileName) {
  std::string base = fileName.substr(fileName.rfind('/') + 1);
  base = base.substr(0, base.size() - 5);  // ".json"
  if (base.rfind("routeros-", 0) == 0) base = base.substr(9);
  return base;
}

void index(Store& s) {
  for (size_t i = 0; i < s.Roots.size(); i++) {
    const storeRoot& r = s.Roots[i];
    if (!r.SHA256.empty()) s.byFP[upper(r.SHA256)] = i;
    if (!r.Serial.empty()) {
      std::string key = serialKey(r.Serial);
      if (!key.empty()) s.bySer[key] = i;
    }
  }
}

bool orderBefore(const Store& a, const Store& b) {
  if (a.Family != b.Family) return familyRank(a.Family) < familyRank(b.Family);
  return std::lexicographical_compare(a.order.begin(), a.order.end(), b.order.begin(), b.order.end());
}

// Subject name bytes of a DER certificate, found without a full parse;
// empty when the structure does not hold one (then it will not parse either).
std::string subjectBytes(ByteView d) {
  auto outer = der::read(d);
  if (!outer || outer->tag != der::kSequence) return "";
  auto tbs = der::Reader(outer->content).nextIf(der::kSequence);
  if (!tbs) return "";
  der::Reader t(tbs->content);
  t.nextIf(der::kContext0);
  for (uint8_t tag : {der::kInteger, der::kSequence, der::kSequence, der::kSequence})
    if (!t.nextIf(tag)) return "";
  auto subject = t.nextIf(der::kSequence);
  return subject ? std::string((const char*)subject->whole.data(), subject->whole.size()) : "";
}

void readPool(State& st, const std::string& text) {
  ByteView rest((const uint8_t*)text.data(), text.size());
  while (auto block = pem::next(rest)) {
    st.blocksBySubject[subjectBytes(block->bytes)].push_back(st.blocks.size());
    st.blocks.push_back({std::move(block->bytes), nullptr, false});
  }
}

const Cert& parsed(PoolBlock& b) {
  if (!b.tried) {
    b.tried = true;
    b.cert = Certificate::parse(b.der);
  }
  return b.cert;
}

}  // namespace

const storeRoot* Store::entryFor(const Certificate& c) const {
  if (auto it = byFP.find(c.fingerprint()); it != byFP.end()) return &Roots[it->second];
  auto it = bySer.find(c.serialHex());
  if (it == bySer.end()) return nullptr;
  const storeRoot& r = Roots[it->second];
  if (r.Name.empty() || c.subjectString().find(r.Name) == std::string::npos) return nullptr;
  return &r;
}

void installDataFiles(DataFiles files) {
  std::lock_guard lock(state().mu);
  state().installed = std::move(files);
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
  // the embedded set is the better answer then.
  DataFiles embedded;
  const DataFiles* files = st.installed && !st.installed->empty() ? &*st.installed : nullptr;
  if (!files) {
    embedded = embeddedFiles().first;
    files = &embedded;
  }

  simdjson::dom::parser parser;
  for (const auto& [fileName, text] : *files) {  // std::map: byte order of names
    if (fileName.rfind("stores/", 0) != 0 || fileName.size() < 5 ||
        fileName.compare(fileName.size() - 5, 5, ".json") != 0)
      continue;
    auto s = decodeStore(parser, text);
    if (!s) continue;
    s->Version = versionOf(fileName);
    index(*s);
    auto [label, order] = storeLabel(s->Family, s->Version);
    s->Label = std::move(label);
    s->order = std::move(order);
    st.stores.push_back(std::move(*s));
  }
  std::stable_sort(st.stores.begin(), st.stores.end(), orderBefore);
  if (st.own) st.stores.push_back(*st.own);

  if (auto it = files->find("os-roots.pem"); it != files->end()) readPool(st, it->second);
  if (auto it = files->find("clients.json"); it != files->end()) st.clients = decodeClients(it->second);
  for (size_t i = 0; i < st.clients.size(); i++)
    st.clientIndex.emplace(std::pair{st.clients[i].Family, st.clients[i].Version}, i);  // the first row wins
}

const std::vector<ClientRow>& clientRows() { return state().clients; }

const ClientRow* clientFor(const std::string& family, const std::string& version) {
  State& st = state();
  auto it = st.clientIndex.find({family, version});
  return it == st.clientIndex.end() ? nullptr : &st.clients[it->second];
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
    for (PoolBlock& b : st.blocks)
      if (const Cert& c = parsed(b)) st.pool.push_back(c);
  }
  return st.pool;
}

const std::vector<Cert>& poolIssuers(ByteView subject) {
  State& st = state();
  std::lock_guard lock(st.mu);
  std::string key((const char*)subject.data(), subject.size());
  if (auto it = st.issuersBySubject.find(key); it != st.issuersBySubject.end()) return it->second;
  std::vector<Cert> found;
  if (auto it = st.blocksBySubject.find(key); it != st.blocksBySubject.end())
    for (size_t i : it->second)
      if (const Cert& c = parsed(st.blocks[i])) found.push_back(c);
  return st.issuersBySubject.emplace(std::move(key), std::move(found)).first->second;
}

std::vector<Cert> poolNamed(const std::string& displayName) {
  State& st = state();
  std::lock_guard lock(st.mu);
  if (st.blocksByName.empty())
    for (const auto& [subject, blocks] : st.blocksBySubject) {
      auto& list = st.blocksByName[nameOfSubject(ByteView((const uint8_t*)subject.data(), subject.size()))];
      list.insert(list.end(), blocks.begin(), blocks.end());
    }
  std::vector<Cert> found;
  auto it = st.blocksByName.find(displayName);
  if (it == st.blocksByName.end()) return found;
  std::vector<size_t> order = it->second;
  std::sort(order.begin(), order.end());
  for (size_t i : order)
    if (const Cert& c = parsed(st.blocks[i])) found.push_back(c);
  return found;
}

void resetStores() {
  State& st = state();
  std::lock_guard lock(st.mu);
  st.blocksByName.clear();
  st.installed.reset();
  st.own.reset();
  st.loaded = false;
  st.stores.clear();
  st.blocks.clear();
  st.blocksBySubject.clear();
  st.issuersBySubject.clear();
  st.poolComplete = false;
  st.pool.clear();
  st.clients.clear();
  st.clientIndex.clear();
}

std::vector<int64_t> nums(const std::string& text) {
  std::vector<int64_t> out;
  for (size_t i = 0; i < text.size();) {
    if (!isdigit((unsigned char)text[i])) {
      i++;
      continue;
    }
    int64_t v = 0;
    for (; i < text.size() && isdigit((unsigned char)text[i]); i++)
      if (v < INT64_MAX / 10 - 9) v = v * 10 + (text[i] - '0');  // absurdly long runs saturate
    out.push_back(v);
  }
  return out;
}

int familyRank(const std::string& family) {
  static const std::pair<const char*, int> ranks[] = {
      {"android", 0}, {"apple", 1}, {"windows", 2}, {"linux", 3}, {"routeros", 4}, {"own", 5}};
  for (auto& [f, r] : ranks)
    if (family == f) return r;
  return 0;
}

std::pair<std::string, std::vector<int64_t>> storeLabel(const std::string& family, const std::string& version) {
  auto strip = [](const std::string& s, const std::string& prefix) {
    return s.rfind(prefix, 0) == 0 ? s.substr(prefix.size()) : s;
  };
  if (family == "apple") {
    static const struct {
      const char* version;
      const char* label;
      int64_t ios;
    } macOnly[] = {
        {"osx-mavericks", "OS X 10.9", 7},       {"osx-yosemite", "OS X 10.10", 8},
        {"osx-el-capitan", "OS X 10.11", 9},     {"macos-sierra", "macOS 10.12", 10},
        {"macos-high-sierra", "macOS 10.13", 11},
    };
    for (auto& m : macOnly)
      if (version == m.version) return {m.label, {m.ios, 0, 1}};
    size_t dash = version.find('-');
    std::string first = version.substr(0, dash);
    std::string label = "iOS " + strip(first, "ios");
    if (dash != std::string::npos) label += " / macOS " + strip(version.substr(dash + 1), "macos");
    return {label, nums(first)};
  }
  if (family == "android") {
    std::string rest = strip(version, "android-");
    return {"Android " + rest, nums(rest)};
  }
  if (family == "linux") return {"Linux (Mozilla list)", {}};
  if (family == "windows") return {"Windows", {}};
  if (family == "own") return {"own roots", {}};
  if (family == "routeros") {
    std::string v = version;
    if (v.size() >= 2 && v.compare(v.size() - 2, 2, ".0") == 0) v.resize(v.size() - 2);
    return {"RouterOS " + v, nums(v)};
  }
  return {family + " " + version, {}};
}

}  // namespace tessaro
