#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "verify/verify.h"

namespace tessaro {

namespace {

constexpr size_t kMaxPath = 7;

// Certificates that issue each other under shared names make the number of
// paths grow with the pool size to the power of the path length; a server
// chooses what it sends, so the search gets a fixed budget of links tried.
// Real chains use a few dozen at most.
constexpr size_t kLinkBudget = 4096;

bool sameBytes(ByteView a, ByteView b) { return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin()); }

struct PairHash {
  size_t operator()(const std::pair<const Certificate*, const Certificate*>& p) const {
    return std::hash<const void*>()(p.first) * 31 + std::hash<const void*>()(p.second);
  }
};

struct Seen {
  bool ok;
  Cert child, issuer;  // held, so an address is never reused while remembered
};

}  // namespace

struct SignatureMemo::Table {
  std::unordered_map<std::pair<const Certificate*, const Certificate*>, Seen, PairHash> seen;
};

namespace {

thread_local SignatureMemo::Table* memo = nullptr;

bool checkSigMemo(const Cert& child, const Cert& issuer) {
  if (!memo) return checkSig(*child, *issuer);
  auto key = std::make_pair(child.get(), issuer.get());
  if (auto it = memo->seen.find(key); it != memo->seen.end()) return it->second.ok;
  bool ok = checkSig(*child, *issuer);
  memo->seen.emplace(key, Seen{ok, child, issuer});
  return ok;
}

struct Search {
  const std::vector<Cert>& pool;
  bool withRoots;
  const Store& store;
  std::vector<Cert> path;
  std::vector<std::vector<Cert>> found;
  size_t budget = kLinkBudget;
  // The pool by subject bytes: a step looks at the certificates of one name
  // only, so a file of 100 000 certificates costs one pass, not one per step.
  std::unordered_map<std::string_view, std::vector<const Cert*>> bySubject{};

  static std::string_view key(ByteView b) { return std::string_view((const char*)b.data(), b.size()); }
  void index() {
    for (const Cert& c : pool) bySubject[key(c->subject())].push_back(&c);
    for (const Cert& c : store.anchors) bySubject[key(c->subject())].push_back(&c);
  }

  bool admissible(const Certificate& cand) const {
    for (const Cert& p : path) {
      if (p->der() == cand.der()) return false;
      if (sameBytes(p->subject(), cand.subject()) && sameBytes(p->spki(), cand.spki())) return false;
    }
    return true;
  }

  void step() {
    if (path.size() > kMaxPath) return;
    Cert cur = path.back();
    if (store.entryFor(*cur)) {
      found.push_back(path);
      return;
    }
    if (path.size() > 1 && cur->selfIssued()) return;
    ByteView want = cur->issuer();
    if (auto it = bySubject.find(key(want)); it != bySubject.end())
      for (const Cert* cand : it->second) {
        if (!budget) break;
        tryLink(cur, *cand);
      }
    if (withRoots)
      for (const Cert& cand : poolIssuers(want))
        if (budget) tryLink(cur, cand);
  }

  // Name bytes were compared first: only a name match costs a public-key operation.
  void tryLink(const Cert& cur, const Cert& cand) {
    budget--;
    if (!admissible(*cand) || !checkSigMemo(cur, cand)) return;
    path.push_back(cand);
    step();
    path.pop_back();
  }
};

}  // namespace

SignatureMemo::SignatureMemo() : table_(std::make_unique<Table>()), outer_(memo) { memo = table_.get(); }

SignatureMemo::~SignatureMemo() { memo = outer_; }

std::vector<std::vector<Cert>> paths(const Cert& leaf, const std::vector<Cert>& pool, const Store& store) {
  Search s{pool, false, store, {leaf}, {}};
  s.index();
  s.step();
  return std::move(s.found);
}

std::vector<std::vector<Cert>> paths(const Cert& leaf, const CandidatePool& pool, const Store& store) {
  Search s{pool.first, true, store, {leaf}, {}};
  s.index();
  s.step();
  return std::move(s.found);
}

}  // namespace tessaro
