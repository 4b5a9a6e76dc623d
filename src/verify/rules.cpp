#include <algorithm>
#include <cstdio>
#include <ctime>

#include "messages/messages.h"
#include "platform/clock.h"
#include "store/families.h"
#include "verify/verify.h"
#include "x509/der.h"

namespace tessaro {

namespace {

constexpr int64_t kDay = 86400;

int64_t utcDay(int y, int m, int d) {
  struct tm tm {};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  return platform::fromUTC(tm);
}

// Reference instants of Apple's rules, 00:00:00 UTC.
const int64_t kCTRequired = utcDay(2018, 10, 15);
const int64_t k825Required = utcDay(2019, 7, 1);
const int64_t k398Required = utcDay(2020, 9, 1);

// A strict YYYY-MM-DD, as the store files write dates; nullopt otherwise.
std::optional<int64_t> parseDate(const std::string& s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!isdigit((unsigned char)s[i])) return std::nullopt;
  int y = std::stoi(s.substr(0, 4)), m = std::stoi(s.substr(5, 2)), d = std::stoi(s.substr(8, 2));
  static const int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1) return std::nullopt;
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (d > monthDays[m - 1] + (m == 2 && leap ? 1 : 0)) return std::nullopt;
  return utcDay(y, m, d);
}


bool hasServerAuth(const Certificate& c) {
  for (auto& e : c.extKeyUsages())
    if (e == "2.5.29.37.0" || e == "1.3.6.1.5.5.7.3.1") return true;
  return false;
}

// An extended key usage extension that names neither serverAuth nor anyExtendedKeyUsage.
bool ekuForbidsServers(const Certificate& c) {
  for (const Extension& e : c.extensions())
    if (e.oid == "2.5.29.37") return !hasServerAuth(c);
  return false;
}

std::vector<std::string> render(const std::vector<NoteKey>& keys, const std::string& lang) {
  std::vector<std::string> out;
  for (const NoteKey& k : keys) out.push_back(tr(lang, k));
  return out;
}

// Apple's rules beyond key and hash strength, as keys; `server`: the
// target is a server certificate, not a CA.
std::vector<NoteKey> appleKeys(const Certificate& leaf, const Store& store, bool server) {
  std::vector<NoteKey> out;
  auto v = appleVersion(store.Version);
  if (!v) return out;
  int64_t days = (int64_t)((double)(leaf.notAfter() - leaf.notBefore()) / 3600.0 / 24.0);
  if (v->major >= 13) {
    if (!server) return out;
    if (leaf.dnsNames().empty()) out.push_back({"p_no_san", {}});
    if (leaf.notBefore() > k825Required) {
      if (days > 825) out.push_back({"p_825", {days}});
      if (!hasServerAuth(leaf)) out.push_back({"p_eku", {}});
    }
  }
  if (!server) return out;
  if (v->major >= 14 && leaf.notBefore() >= k398Required && days > 398) out.push_back({"p_398", {days}});
  if ((v->major > 12 || (v->major == 12 && v->minor > 0)) && leaf.notBefore() > kCTRequired && sctCount(leaf) == 0)
    out.push_back({"p_no_sct", {}});
  return out;
}

}  // namespace

int verdictRank(const std::string& verdict) {
  if (verdict == "trusted") return 0;
  if (verdict == "ask") return 1;
  return 2;
}

std::optional<AppleVersion> appleVersion(const std::string& storeVersion) {
  for (auto& m : macOnlyVersions())
    if (storeVersion == m.version) return AppleVersion{m.iosMajor, 0};
  auto n = nums(storeVersion.substr(0, storeVersion.find('-')));
  if (n.empty()) return std::nullopt;
  return AppleVersion{n[0], n.size() > 1 ? n[1] : 0};
}

int sctCount(const Certificate& c) {
  for (const Extension& e : c.extensions()) {
    if (e.oid != "1.3.6.1.4.1.11129.2.4.2") continue;
    auto octet = der::read(e.value);
    if (!octet || octet->tag != der::kOctetString || octet->content.size() < 2) return 0;
    ByteView rest = octet->content.subspan(2);
    int count = 0;
    while (rest.size() >= 2) {
      size_t len = (size_t)rest[0] << 8 | rest[1];
      if (rest.size() < len + 2) break;
      count++;
      rest = rest.subspan(len + 2);
    }
    return count;
  }
  return 0;
}

std::vector<std::string> appleRules(const Certificate& leaf, const std::vector<Cert>& path, const Store& store,
                                    const std::string& lang) {
  bool server = path.empty() || !isCATarget(path.front());
  std::vector<NoteKey> keys = strengthProblems(path, store);
  for (NoteKey& k : appleKeys(leaf, store, server)) keys.push_back(std::move(k));
  return render(keys, lang);
}

namespace {

// Apple, Windows and NSS refuse a CA whose EKU excludes server
// authentication; Android looks at the leaf's EKU only.
bool checksCAUsage(const std::string& family) { return family == "apple" || family == "windows" || family == "linux"; }

// Android does not check the dates of its trust anchors (conscrypt
// TrustManagerImpl hands them to PKIX as TrustAnchor, name and key only).
bool checksRootDates(const std::string& family) { return family != "android"; }

std::vector<NoteKey> pathProblems(const Cert& leaf, bool server, const std::vector<Cert>& p, const StoreRoot* entry,
                                  const Store& store, int64_t now) {
  std::vector<NoteKey> out;
  std::string rootName = name(*p.back());
  std::string status = entry ? entry->Status : "";
  if (status == "blocked") out.push_back({"p_blocked", {rootName}});
  if (status == "no-websites") out.push_back({"p_no_web", {rootName}});
  if (entry && !entry->DistrustAfter.empty())
    if (auto d = parseDate(entry->DistrustAfter); d && leaf->notBefore() > *d + kDay)
      out.push_back({"p_distrust", {rootName, entry->DistrustAfter}});
  for (NoteKey& k : chainProblems(p, true, formRules(store))) out.push_back(std::move(k));
  for (size_t i = 0; i < p.size(); i++) {
    const Certificate& c = *p[i];
    // The top is the store's own certificate: a trust anchor, also when it
    // is the CA asked about.
    bool anchor = i + 1 == p.size() && (i > 0 || !server);
    if (anchor && !checksRootDates(store.Family)) continue;
    if (now < c.notBefore() || now > c.notAfter())
      out.push_back({"p_expired", {name(c), dateUTC(c.notBefore()), dateUTC(c.notAfter())}});
  }
  std::vector<NoteKey> apple;
  if (store.Family == "apple") apple = appleKeys(*leaf, store, server);
  bool appleSaidEKU = std::any_of(apple.begin(), apple.end(), [](const NoteKey& k) { return k.key == "p_eku"; });
  if (server && !appleSaidEKU && ekuForbidsServers(*leaf)) out.push_back({"p_leaf_eku", {}});
  if (checksCAUsage(store.Family))
    for (size_t i = 1; i + 1 < p.size(); i++)
      if (ekuForbidsServers(*p[i])) out.push_back({"p_ca_eku", {name(*p[i])}});
  for (NoteKey& k : strengthProblems(p, store)) out.push_back(std::move(k));
  for (NoteKey& k : apple) out.push_back(std::move(k));
  if (store.Family == "windows" && entry && !entry->EKU.empty() &&
      entry->EKU.find("Server Authentication") == std::string::npos)
    out.push_back({"p_win_eku", {entry->EKU}});
  return out;
}

StoreVerdict judge(const Cert& leaf, std::vector<std::vector<Cert>> found, const Store& store, int64_t now,
                   const std::string& lang, SignatureMemo* memo) {
  StoreVerdict res;
  res.Family = store.Family;
  res.Version = store.Version;
  res.Label = store.Label;
  bool server = !isCATarget(leaf, memo);
  for (auto& p : found) {
    std::optional<StoreRoot> found = store.entryFor(*p.back());
    const StoreRoot* entry = found ? &*found : nullptr;
    PathVerdict pv;
    for (auto& c : p) pv.Path.push_back(name(*c));
    pv.problemKeys = pathProblems(leaf, server, p, entry, store, now);
    pv.Problems = render(pv.problemKeys, lang);
    std::string status = entry ? entry->Status : "";
    pv.Verdict = status == "always-ask" ? "ask" : pv.Problems.empty() ? "trusted" : "not-trusted";
    pv.pathCerts = std::move(p);
    res.Paths.push_back(std::move(pv));
    size_t i = res.Paths.size() - 1;
    if (!res.best || verdictRank(res.Paths[i].Verdict) < verdictRank(res.Paths[*res.best].Verdict)) res.best = i;
  }
  if (res.best) res.Verdict = res.Paths[*res.best].Verdict;
  return res;
}

}  // namespace

StoreVerdict verifyOn(const Cert& leaf, const std::vector<Cert>& pool, const Store& store, int64_t now,
                      const std::string& lang, SignatureMemo* memo) {
  return judge(leaf, paths(leaf, pool, store, memo), store, now, lang, memo);
}

StoreVerdict verifyOn(const Cert& leaf, const CandidatePool& pool, const Store& store, int64_t now,
                      const std::string& lang, SignatureMemo* memo) {
  return judge(leaf, paths(leaf, pool, store, memo), store, now, lang, memo);
}

}  // namespace tessaro
