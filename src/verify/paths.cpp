#include <algorithm>
#include <string>
#include <unordered_map>

#include "verify/verify.h"

namespace tessaro {

namespace {

constexpr size_t kMaxPath = 7;

bool sameBytes(ByteView a, ByteView b) { return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin()); }

// checkSig is a pure function of the two DER encodings, and the coverage
// analysis asks the same links again for every store and pool: remember them.
bool checkSigMemo(const Certificate& child, const Certificate& issuer) {
  static std::unordered_map<std::string, bool> memo;
  std::string key = child.fingerprint() + issuer.fingerprint();
  if (auto it = memo.find(key); it != memo.end()) return it->second;
  bool ok = checkSig(child, issuer);
  if (memo.size() > 100000) memo.clear();  // bound the memory of a long-lived process
  memo.emplace(std::move(key), ok);
  return ok;
}

struct Search {
  const std::vector<Cert>& pool;
  bool withRoots;
  const Store& store;
  std::vector<Cert> path;
  std::vector<std::vector<Cert>> found;

  bool admissible(const Certificate& cand) const {
    for (const Cert& p : path) {
      if (p->der() == cand.der()) return false;
      if (sameBytes(p->subject(), cand.subject()) && sameBytes(p->spki(), cand.spki())) return false;
    }
    return true;
  }

  void step() {
    if (path.size() > kMaxPath) return;
    const Certificate& cur = *path.back();
    if (store.entryFor(cur)) {
      found.push_back(path);
      return;
    }
    if (path.size() > 1 && cur.selfIssued()) return;
    ByteView want = cur.issuer();
    for (const Cert& cand : pool)
      if (sameBytes(cand->subject(), want)) tryLink(cur, cand);
    if (withRoots)
      for (const Cert& cand : poolIssuers(want)) tryLink(cur, cand);
  }

  // Name bytes were compared first: only a name match costs a public-key operation.
  void tryLink(const Certificate& cur, const Cert& cand) {
    if (!admissible(*cand) || !checkSigMemo(cur, *cand)) return;
    path.push_back(cand);
    step();
    path.pop_back();
  }
};

}  // namespace

std::vector<std::vector<Cert>> paths(const Cert& leaf, const std::vector<Cert>& pool, const Store& store) {
  Search s{pool, false, store, {leaf}, {}};
  s.step();
  return std::move(s.found);
}

std::vector<std::vector<Cert>> paths(const Cert& leaf, const CandidatePool& pool, const Store& store) {
  Search s{pool.first, true, store, {leaf}, {}};
  s.step();
  return std::move(s.found);
}

}  // namespace tessaro
