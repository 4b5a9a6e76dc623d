#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "store/rootdata.h"
#include "verify/verify.h"

namespace tessaro {

namespace {

// Certificates that issue each other under shared names make the number of
// paths grow with the pool size to the power of the path length; a server
// chooses what it sends, so the search gets a fixed budget of links tried.
// Real chains use a few dozen at most.
constexpr size_t kLinkBudget = 4096;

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

SignatureMemo::SignatureMemo() : table_(std::make_unique<Table>()) {}

SignatureMemo::~SignatureMemo() = default;

bool SignatureMemo::check(const Cert& child, const Cert& issuer) {
  auto key = std::make_pair(child.get(), issuer.get());
  if (auto it = table_->seen.find(key); it != table_->seen.end()) return it->second.ok;
  bool ok = checkSig(*child, *issuer);
  table_->seen.emplace(key, Seen{ok, child, issuer});
  return ok;
}

bool checkSigCached(const Cert& child, const Cert& issuer, SignatureMemo* memo) {
  return memo ? memo->check(child, issuer) : checkSig(*child, *issuer);
}

namespace {

struct Search {
  const std::vector<Cert>& pool;
  const RootPool* roots;  // searched after `pool`, when given
  const Store& store;
  SignatureMemo* memo;
  std::vector<Cert> path;
  std::vector<std::vector<Cert>> found;
  size_t budget = kLinkBudget;
  FormRules rules = formRules(store);
  // The pool by subject bytes: a step looks at the certificates of one name
  // only, so a file of 100 000 certificates costs one pass, not one per step.
  std::unordered_map<std::string_view, std::vector<const Cert*>> bySubject{};
  // Constraint problems of the leaf alone; a link that adds more fails.
  size_t leafProblems = 0;
  // Inside a branch that failed a constraint, one path to a root is enough
  // to say why: the rest of that branch is not searched.
  bool failed = false, failedFound = false;

  static std::string_view key(ByteView b) { return std::string_view((const char*)b.data(), b.size()); }
  void index() {
    for (const Cert& c : pool) bySubject[key(c->subject())].push_back(&c);
    for (const Cert& c : store.anchors) bySubject[key(c->subject())].push_back(&c);
  }

  void run() {
    index();
    bool listed = store.entryFor(*path[0]).has_value();
    leafProblems = chainProblems(path, listed, rules).size();
    step(listed);
  }

  bool admissible(const Certificate& cand) const {
    for (const Cert& p : path) {
      if (p->der() == cand.der()) return false;
      if (sameBytes(p->subject(), cand.subject()) && sameBytes(p->spki(), cand.spki())) return false;
    }
    return true;
  }

  bool stop() const { return !budget || (failed && failedFound); }

  // The search never climbs past a certificate the store lists. A
  // self-issued certificate that the store does not list (a key rollover)
  // is climbed past like any other.
  void step(bool listed) {
    if (listed) {
      found.push_back(path);
      if (failed) failedFound = true;
      return;
    }
    Cert cur = path.back();
    ByteView want = cur->issuer();
    if (auto it = bySubject.find(key(want)); it != bySubject.end())
      for (const Cert* cand : it->second) {
        if (stop()) break;
        tryLink(cur, *cand);
      }
    if (roots)
      for (const Cert& cand : roots->issuers(want)) {
        if (stop()) break;
        tryLink(cur, cand);
      }
  }

  // Name bytes were compared first: only a name match costs a public-key operation.
  void tryLink(const Cert& cur, const Cert& cand) {
    budget--;
    if (path.size() == kMaxPathLength || !admissible(*cand) || !checkSigCached(cur, cand, memo)) return;
    bool listed = store.entryFor(*cand).has_value();
    path.push_back(cand);
    bool failsHere = !failed && chainProblems(path, listed, rules).size() > leafProblems;
    if (failsHere) failed = true, failedFound = false;
    step(listed);
    if (failsHere) failed = false;
    path.pop_back();
  }
};

}  // namespace

std::vector<Cert> climb(const Cert& leaf, const std::vector<Cert>& pool, SignatureMemo* memo) {
  std::vector<Cert> chain{leaf};
  size_t budget = kLinkBudget;
  auto inChain = [&](const Cert& c) {
    return std::any_of(chain.begin(), chain.end(), [&](const Cert& p) { return p->der() == c->der(); });
  };
  while (chain.size() <= kMaxPathLength && (chain.size() == 1 || !chain.back()->selfIssued())) {
    const Cert& cur = chain.back();
    const Cert* next = nullptr;
    for (const Cert& cand : pool) {
      if (!budget || next) break;
      if (!sameBytes(cand->subject(), cur->issuer()) || inChain(cand)) continue;
      budget--;
      if (checkSigCached(cur, cand, memo)) next = &cand;
    }
    if (!next) break;
    chain.push_back(*next);
  }
  return chain;
}

std::vector<std::vector<Cert>> paths(const Cert& leaf, const std::vector<Cert>& pool, const Store& store,
                                     SignatureMemo* memo) {
  Search s{pool, nullptr, store, memo, {leaf}, {}};
  s.run();
  return std::move(s.found);
}

std::vector<std::vector<Cert>> paths(const Cert& leaf, const CandidatePool& pool, const Store& store,
                                     SignatureMemo* memo) {
  Search s{pool.first, store.pool.get(), store, memo, {leaf}, {}};
  s.run();
  return std::move(s.found);
}

}  // namespace tessaro
