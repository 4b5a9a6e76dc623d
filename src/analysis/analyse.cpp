#include "analysis/analyse.h"

#include <algorithm>
#include <map>
#include <set>

#include "analysis/connect.h"
#include "checks/checks.h"
#include "store/rootdata.h"
#include "verify/verify.h"

namespace tessaro {

namespace {

// Each option costs one evaluation per store; a chain built to branch (see
// the link budget of path building) must not multiply that without end.
constexpr size_t kMaxOptions = 64;

CandidatePool withPool(std::vector<Cert> first) { return CandidatePool{std::move(first)}; }

// The chains found while judging the stores, keyed by their intermediates.
struct OptionTable {
  std::vector<std::string> order;  // keys in first-seen order, so output is stable
  std::map<std::string, std::vector<Cert>> intermediates;
  std::map<std::string, std::set<std::string>> roots;
  // Per key, the root certificates by display name and fingerprint.
  std::map<std::string, std::map<std::pair<std::string, std::string>, Cert>> rootCerts;

  void add(const PathVerdict& pv, const Store& store) {
    std::vector<Cert> mids;
    if (pv.pathCerts.size() > 2) mids.assign(pv.pathCerts.begin() + 1, pv.pathCerts.end() - 1);
    std::string key = chainKey(mids);
    if (!intermediates.count(key)) {
      if (order.size() == kMaxOptions) return;
      order.push_back(key);
    }
    intermediates[key] = std::move(mids);
    roots[key].insert(pv.Path.back());
    Cert root = rootCertificate(store, pv.pathCerts.back());
    rootCerts[key].emplace(std::make_pair(pv.Path.back(), root->fingerprint()), root);
  }
};

// Each store version's own handshake with the server, and the versions
// that have a client row but share the single store of their family.
void judgeHandshakes(Analysis& a, const RootData& roots, const std::string& lang) {
  ServerOffer offer = serverOffer(*a.Server, a.Leaf.Key);
  auto decide = [&](const ClientRow* row, std::string& connects, std::string& reason, NoteKey& key) {
    Handshake h = row ? negotiate(offer, *row) : noClientRow();
    connects = h.Connects;
    key = h.Reason;
    reason = tr(lang, key);
  };
  const auto& stores = roots.stores();
  for (size_t i = 0; i < stores.size() && i < a.Coverage.size(); i++) {
    Coverage& c = a.Coverage[i];
    decide(roots.clientFor(stores[i]), c.Connects, c.ConnectReason, c.connectKey);
  }
  a.SharedStoreVersions.clear();
  for (const ClientRow& row : roots.clientRows()) {
    const Store* only = nullptr;
    int count = 0;
    for (const Store& s : stores)
      if (s.Family == row.Family) only = &s, count++;
    if (count != 1 || roots.clientFor(*only) == &row) continue;
    SharedStoreVersion o;
    o.Family = row.Family;
    o.Version = row.Version;
    o.Label = storeLabel(row.Family, row.Version).first;
    if (o.Label == only->Label) o.Label += " " + row.Version;  // "Windows" alone names the list, not a release
    o.Store = only->Version;
    decide(&row, o.Connects, o.ConnectReason, o.connectKey);
    a.SharedStoreVersions.push_back(std::move(o));
  }
}

bool sentHas(const std::vector<Cert>& sent, const Cert& c) {
  for (const Cert& s : sent)
    if (s->der() == c->der()) return true;
  return false;
}

// Whether a step of the chain completion stood for a missing intermediate:
// what it brought is not a root, or nothing came for the leaf, whose issuer
// is no root (Baseline Requirements 6.1.7: root keys sign no server
// certificates). A CA whose issuer stays missing lacks only its root, which a
// server need not send (RFC 8446 section 4.4.2).
bool missesIntermediate(const AIAStep& step, const Cert& leaf) {
  if (step.cert) return !step.cert->selfIssued();
  return step.For == name(*leaf);
}

// The first certificate up the chain whose issuer is at hand by name but
// does not verify its signature: the link a client cannot make.
void findUnsignedLink(Analysis& a, const RootData& roots, SignatureMemo& memo) {
  std::vector<Cert> above(a.completedChain.begin() + 1, a.completedChain.end());
  std::vector<Cert> up = climb(a.leafCert, above, &memo);
  const Cert& top = up.back();
  if (up.size() > kMaxPathLength || (up.size() > 1 && top->selfIssued())) return;
  std::vector<Cert> named;
  for (const Cert& c : above)
    if (sameBytes(c->subject(), top->issuer())) named.push_back(c);
  for (const Cert& c : roots.pool().issuers(top->issuer())) named.push_back(c);
  for (const Store& s : roots.stores())
    for (const Cert& c : s.anchors)
      if (sameBytes(c->subject(), top->issuer())) named.push_back(c);
  for (const Cert& c : named)
    if (checkSigCached(top, c, &memo)) return;
  if (named.empty()) return;
  a.unsignedChild = name(*top);
  a.unsignedBy = name(*named.front());
}

}  // namespace

std::string chainKey(const std::vector<Cert>& certs) {
  std::string key;
  for (const Cert& c : certs) key += c->fingerprint().substr(0, 16);
  return key;
}

void analyse(Analysis& a, const RootData& roots, const std::string& host, const std::string& lang) {
  const std::vector<Store>& stores = roots.stores();
  SignatureMemo memo;
  const int64_t now = a.ranAt;

  a.leafCert = a.sentChain.front();
  a.Leaf = certInfo(*a.leafCert);
  a.targetKind = !isCATarget(a.leafCert, &memo) ? "" : a.leafCert->selfIssued() ? "root" : "ca";
  a.Chain.clear();
  for (auto& c : a.sentChain) a.Chain.push_back(certInfo(*c));

  a.Incomplete =
      std::any_of(a.AIA.begin(), a.AIA.end(), [&](const AIAStep& s) { return missesIntermediate(s, a.leafCert); });
  std::vector<Cert> downloaded;
  for (auto& step : a.AIA)
    if (step.cert) downloaded.push_back(step.cert);

  std::vector<Cert> sentMids(a.sentChain.begin() + 1, a.sentChain.end());
  CandidatePool sentPool = withPool(sentMids);
  std::vector<Cert> onlineMids = sentMids;
  onlineMids.insert(onlineMids.end(), downloaded.begin(), downloaded.end());
  CandidatePool onlinePool = withPool(onlineMids);

  OptionTable table;
  a.Coverage.clear();
  for (const Store& store : stores) {
    StoreVerdict online = verifyOn(a.leafCert, onlinePool, store, now, lang, &memo);
    StoreVerdict served = verifyOn(a.leafCert, sentPool, store, now, lang, &memo);
    Coverage cov;
    cov.Family = store.Family;
    cov.Version = store.Version;
    cov.Label = store.Label;
    cov.OnlineVerdict = online.Verdict;
    cov.ServedVerdict = served.Verdict;
    if (online.best) {
      const PathVerdict& best = online.Paths[*online.best];
      cov.Root = best.Path.back();
      if (cov.OnlineVerdict != "trusted") cov.Why = best.Problems, cov.whyKeys = best.problemKeys;
    } else {
      cov.Why = {tr(lang, "p_no_path")};
      cov.whyKeys = {{"p_no_path", {}}};
    }
    a.Coverage.push_back(std::move(cov));
    for (const PathVerdict& pv : online.Paths)
      if (pv.Verdict == "trusted") table.add(pv, store);
  }

  a.Chains.clear();
  for (const std::string& key : table.order) {
    const std::vector<Cert>& mids = table.intermediates[key];
    ChainOption opt;
    opt.certs.push_back(a.leafCert);
    opt.certs.insert(opt.certs.end(), mids.begin(), mids.end());
    for (const Cert& c : opt.certs) opt.Path.push_back(name(*c));
    opt.AllSent = std::all_of(mids.begin(), mids.end(), [&](const Cert& c) { return sentHas(a.sentChain, c); });
    const auto& rootNames = table.roots[key];
    opt.Roots.assign(rootNames.begin(), rootNames.end());
    for (const auto& [nameAndFP, root] : table.rootCerts[key]) opt.rootCerts.push_back(root);
    CandidatePool optionPool = withPool(mids);
    for (const Store& store : stores)
      if (verifyOn(a.leafCert, optionPool, store, now, lang, &memo).Verdict == "trusted") opt.Stores++;
    a.Chains.push_back(std::move(opt));
  }
  std::stable_sort(a.Chains.begin(), a.Chains.end(), [](const ChainOption& x, const ChainOption& y) {
    if (x.Stores != y.Stores) return x.Stores > y.Stores;
    return x.certs.size() < y.certs.size();
  });

  a.completedChain = a.sentChain;
  a.completedChain.insert(a.completedChain.end(), downloaded.begin(), downloaded.end());
  a.unsignedChild.clear(), a.unsignedBy.clear();
  if (a.Chains.empty()) findUnsignedLink(a, roots, memo);

  if (a.Server) judgeHandshakes(a, roots, lang);
  a.Families = summarise(a.Coverage, a.SharedStoreVersions, lang);
  a.Checks = checks(a, host, now);
}

}  // namespace tessaro
