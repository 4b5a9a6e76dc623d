#include "store/store.h"

#include <algorithm>

#include "store/rootdata.h"
#include "x509/der.h"

namespace tessaro {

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
  if (s.pool)
    for (const Cert& p : s.pool->issuers(c.subject()))
      if (sameKey(*p)) out.push_back(p);
  return out;
}

}  // namespace

// A trust anchor is a name and a key: a certificate is a store's root when
// it is that root, or carries the subject and public key of the root's
// certificate (a re-issued or cross-signed copy). Serial and name say
// nothing about the key, so they only serve entries without a fingerprint,
// and then only for the subject and key of the root certificate they find.
std::optional<StoreRoot> Store::entryFor(const Certificate& c) const {
  if (auto i = fingerprintEntry(c.fingerprint())) return root(*i);
  std::vector<Cert> twins = keyTwins(*this, c);
  for (const Cert& t : twins)
    if (auto i = fingerprintEntry(t->fingerprint())) return root(*i);
  auto i = serialEntry(c.serialHex());
  if (!i) return std::nullopt;
  StoreRoot r = root(*i);
  if (!r.SHA256.empty() || r.Name.empty() || c.subjectString().find(r.Name) == std::string::npos) return std::nullopt;
  for (const Cert& t : twins)
    if (t->serialHex() == c.serialHex() && t->subjectString().find(r.Name) != std::string::npos) return r;
  return std::nullopt;
}

size_t Store::rootCount() const { return index ? index->rootCount() : Roots.size(); }

StoreRoot Store::root(size_t i) const { return index ? index->root(i) : Roots[i]; }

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
    StoreRoot e;
    e.Name = name(*c);
    e.SHA256 = c->fingerprint();
    e.Status = "trusted";
    s.byFP[e.SHA256] = s.Roots.size();
    s.Roots.push_back(std::move(e));
    s.anchors.push_back(c);
  }
  return r;
}

Cert rootCertificate(const Store& s, const Cert& top) {
  if (s.fingerprintEntry(top->fingerprint())) return top;
  for (const Cert& t : keyTwins(s, *top))
    if (s.fingerprintEntry(t->fingerprint())) return t;
  return top;
}

}  // namespace tessaro
