#include "checks/checks.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "checks/publicsuffix.h"
#include "common/strings.h"
#include "platform/net.h"
#include "store/store.h"
#include "verify/verify.h"

namespace tessaro {

namespace {

// Fewer days left than this: the expiry check is bad.
constexpr int64_t kBadDays = 14;

std::vector<std::string> labelsOf(const std::string& name) {
  std::vector<std::string> out;
  for (size_t start = 0;;) {
    size_t dot = name.find('.', start);
    out.push_back(name.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) return out;
    start = dot + 1;
  }
}

std::string withoutTrailingDot(std::string s) {
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// One SAN DNS name against the host: ASCII case-insensitive, a "*" only as
// the whole leftmost label, standing for exactly one label, and never over a
// public suffix (RFC 6125 section 7.2: "*.com", "*.co.uk" match nothing).
bool nameMatches(const std::string& pattern, const std::string& host) {
  std::string p = strings::lower(withoutTrailingDot(pattern)), h = strings::lower(withoutTrailingDot(host));
  if (p.empty() || h.empty()) return false;
  if (p.starts_with("*.") && isPublicSuffix(p.substr(2))) return false;
  auto pl = labelsOf(p), hl = labelsOf(h);
  if (pl.size() != hl.size()) return false;
  for (size_t i = 0; i < pl.size(); i++) {
    if (i == 0 && pl[i] == "*" && !hl[i].empty()) continue;
    if (pl[i] != hl[i]) return false;
  }
  return true;
}

using strings::join;

// The same month and day two years after `now`, in UTC; 29 February moves
// to 1 March, as the calendar conversion counts days past the month's start.
int64_t twoYearsAfter(int64_t now) {
  using namespace std::chrono;
  sys_seconds t{seconds{now}};
  sys_days day = floor<days>(t);
  year_month_day ymd{day};
  year_month_day later{ymd.year() + years{2}, ymd.month(), ymd.day()};
  return (int64_t)(sys_days{later} + (t - day)).time_since_epoch().count();
}

// The served chain stops at an issuer that no store knows and no AIA link
// gives: the chain ends at the climb's last certificate, which has no link,
// or the links led to a self-issued root; and no store has a path from it.
bool issuerUnknown(const Analysis& a) {
  if (a.AIA.empty()) return false;
  for (const auto& c : a.Coverage)
    if (!c.Root.empty()) return false;
  const AIAStep& last = a.AIA.back();
  if (last.cert) return last.cert->selfIssued();
  return last.URL.empty();
}

// What the enumeration found that an operator acts on.
// A suite that gives away the secrecy (NULL, export, RC4) or the server's
// identity (anonymous).
bool insecure(const SuiteInfo& i) {
  return i.Mode == "NULL" || i.Mode == "RC4" || i.Name.find("_anon_") != std::string::npos ||
         i.Name.find("EXPORT") != std::string::npos;
}

template <class Add>
void serverChecks(const Served& s, Add add) {
  std::vector<std::string> broken;
  for (const auto& [version, list] : s.Suites)
    for (const auto& i : list)
      if (insecure(i) && std::find(broken.begin(), broken.end(), i.Name) == broken.end()) broken.push_back(i.Name);
  if (!broken.empty()) add("bad", "c_insecure_suites", {join(broken, ", ")});
  if (std::find(s.Versions.begin(), s.Versions.end(), "SSLv3") != s.Versions.end()) add("bad", "c_ssl3");
  std::vector<std::string> rsa;
  for (const auto& [version, list] : s.Suites)
    for (const auto& i : list)
      if (i.Kex == "RSA") {
        rsa.push_back(version);
        break;
      }
  if (!rsa.empty()) add("warn", "c_rsa_kx", {join(rsa, ", ")});
  if (auto it = s.Suites.find("TLS 1.2"); it != s.Suites.end()) {
    int64_t cbc = 0;
    bool weak = false;
    for (const auto& i : it->second) {
      cbc += i.Mode == "CBC";
      weak = weak || !i.FS || i.Mode != "AEAD";
    }
    if (cbc) add("warn", "c_cbc", {cbc});
    if (auto o = s.ServerOrder.find("TLS 1.2"); weak && o != s.ServerOrder.end() && !o->second)
      add("warn", "c_no_server_order");
  }
  if (s.DHBits && s.DHBits < 2048) add("warn", "c_dhe_weak", {s.DHBits});
  if (s.OCSP && !*s.OCSP) add("info", "c_no_ocsp");
  if (s.Partial) add("info", "c_enum_partial");
}

// The leaf's own dates have their line already.
bool leafValidity(const NoteKey& k, const Certificate& leaf) {
  return k.key == "p_expired" && k.args.size() == 3 && k.args[0] == Arg(name(leaf)) &&
         k.args[1] == Arg(dateUTC(leaf.notBefore())) && k.args[2] == Arg(dateUTC(leaf.notAfter()));
}

// Why the stores whose best path reaches a root refuse it: the first reason
// of each, once per text, at most a few.
std::vector<NoteKey> refusals(const std::vector<Coverage>& coverage, const Certificate& leaf) {
  constexpr size_t kMaxReasons = 5;
  std::vector<NoteKey> out;
  std::vector<std::string> seen;
  for (const Coverage& c : coverage) {
    if (c.Root.empty()) continue;
    for (const NoteKey& k : c.whyKeys) {
      if (leafValidity(k, leaf)) continue;
      std::string text = tr("en", k);
      if (std::find(seen.begin(), seen.end(), text) == seen.end() && out.size() < kMaxReasons) {
        seen.push_back(text);
        out.push_back(k);
      }
      break;
    }
  }
  return out;
}

}  // namespace

Check makeCheck(const std::string& level, const std::string& key, std::vector<Arg> args) {
  Check c;
  c.Level = level;
  c.Text = tr("en", key, args);
  c.key = NoteKey{key, std::move(args)};
  return c;
}

bool checkedByName(const std::string& host) { return !host.empty() && !platform::isIPAddress(host); }

std::vector<Check> checks(const Analysis& a, const std::string& host, int64_t now) {
  std::vector<Check> out;
  auto add = [&](const char* level, const char* key, std::vector<Arg> args = {}) {
    out.push_back(makeCheck(level, key, std::move(args)));
  };
  Cert leafCert = a.leafCert ? a.leafCert : (a.sentChain.empty() ? nullptr : a.sentChain.front());
  if (!leafCert) return out;
  const Certificate& leaf = *leafCert;
  // A file target has a name to check only when the user gave one (-name).
  bool byName = checkedByName(host);

  if (byName) {
    bool covered = false;
    for (const auto& n : leaf.dnsNames()) covered = covered || nameMatches(n, host);
    if (covered)
      add("ok", "c_name_ok", {host});
    else
      add("bad", "c_name_bad", {host, join(leaf.dnsNames(), ", ")});
  } else if (!host.empty()) {
    // An address is matched against the iPAddress names only, byte for byte,
    // never the CN (RFC 6125 section 1.7.2, RFC 9525 section 6.4.4).
    std::vector<uint8_t> ip = platform::ipAddressBytes(host);
    bool covered = false;
    for (const Bytes& b : leaf.ipAddressBytes()) covered = covered || b == ip;
    if (covered)
      add("ok", "c_name_ok", {host});
    else
      add("bad", "c_name_bad", {host, join(leaf.ipAddresses(), ", ")});
  }

  if (now > leaf.notAfter()) {
    add("bad", "c_expired", {dateUTC(leaf.notAfter())});
    // A root past its date that a store still trusts: one whose verifier
    // ignores its anchors' dates (Android).
    bool stillTrusted = std::any_of(a.Coverage.begin(), a.Coverage.end(),
                                    [](const Coverage& c) { return c.Family == "android" && c.OnlineVerdict == "trusted"; });
    if (a.targetKind == "root" && stillTrusted) add("info", "c_root_expired_android", {dateUTC(leaf.notAfter())});
  } else if (now < leaf.notBefore()) {
    add("bad", "c_not_yet", {dateUTC(leaf.notBefore())});
  } else {
    double hours = (double)(leaf.notAfter() - now) / 3600.0;
    int64_t days = (int64_t)std::trunc(hours / 24.0);
    std::string end = dateUTC(leaf.notAfter());
    // A warning threshold below two weeks lowers the bad one with it.
    const int64_t badBelow = std::min<int64_t>(kBadDays, a.warnDays);
    if (days < badBelow)
      add("bad", "c_expires_soon", {days, end});
    else if (days < a.warnDays)
      add("warn", "c_expires_soon", {days, end});
    else
      add("ok", "c_expires", {days, end});
    out.back().Days = days;
  }

  // A root or CA as the target asks which stores carry it: the lines about
  // serving a server certificate do not apply.
  bool server = a.targetKind.empty();
  // A certificate file is not a server: its lines say what the file holds.
  bool file = a.Source == "file";
  if (server) {
    if (!a.Incomplete)
      add("ok", file ? "c_complete_file" : "c_complete");
    else if (!issuerUnknown(a) && a.unsignedBy.empty())
      add("bad", file ? "c_incomplete_file" : "c_incomplete");
    // Otherwise nothing is missing that anyone could send: the no-root line says so.
  }

  for (size_t i = 0; i + 1 < a.sentChain.size(); i++) {
    const Certificate& child = *a.sentChain[i];
    const Certificate& next = *a.sentChain[i + 1];
    if (!std::equal(child.issuer().begin(), child.issuer().end(), next.subject().begin(), next.subject().end())) {
      add("warn", "c_order", {(int64_t)(i + 1), name(next)});
      break;
    }
  }

  if (a.Chains.empty()) {
    // Chains that reach a known root but fail: say why, not that no root is reached.
    auto reasons = refusals(a.Coverage, leaf);
    bool reached = std::any_of(a.Coverage.begin(), a.Coverage.end(), [](const Coverage& c) { return !c.Root.empty(); });
    for (const NoteKey& k : reasons) add("bad", k.key.c_str(), k.args);
    Cert top;
    for (const auto& step : a.AIA)
      if (step.cert) top = step.cert;
    if (!top && !a.sentChain.empty()) top = a.sentChain.back();
    std::vector<Cert> above(a.completedChain.begin() + (a.completedChain.empty() ? 0 : 1), a.completedChain.end());
    std::vector<Cert> up = a.leafCert ? climb(a.leafCert, above) : std::vector<Cert>{};
    if (!reached && !a.unsignedBy.empty()) {
      // The issuer is at hand, but its key did not sign this certificate.
      add("bad", "c_bad_signature", {a.unsignedChild, a.unsignedBy});
    } else if (!reached && up.size() > kMaxPathLength) {
      // The chain goes on, but no path follows it past this certificate.
      add("bad", "c_too_long", {(int64_t)kMaxPathLength, name(*up[kMaxPathLength - 1])});
    } else if (top && !reached) {
      if (top->selfIssued())
        add("bad", "c_unknown_root", {name(*top)});
      else
        add("bad", "c_no_root", {name(*top)});
    }
  }

  if (a.sentChain.size() >= 2 && a.sentChain.back()->selfIssued()) add("info", "c_root_sent", {name(*a.sentChain.back())});

  for (const auto& c : a.completedChain) {
    if (c->keyType() == KeyType::RSA && c->rsaBits() < 2048) add("bad", "c_weak_key", {name(*c), (int64_t)c->rsaBits()});
    if (!c->selfIssued() && isSHA1(c->sigAlg())) add("bad", "c_sha1", {name(*c)});
  }

  add("info", "c_key", {a.Leaf.Key, a.Leaf.Sig});

  if (server) {
    int64_t scts = sctCount(leaf);
    if (scts == 0)
      add("warn", "c_sct_none");
    else if (scts == 1)
      add("warn", "c_sct_few", {scts});
    else
      add("ok", "c_sct", {scts});
  }

  // The roots that end the chosen chain's paths, not every root of the same name.
  if (!a.Chains.empty()) {
    int64_t horizon = twoYearsAfter(now);
    for (const Cert& r : a.Chains.front().rootCerts)
      if (r->notAfter() < horizon) add("warn", "c_root_expiring", {name(*r), dateUTC(r->notAfter())});
  }

  if (a.Server) {
    const Served& s = *a.Server;
    std::vector<std::string> old;
    // The first handshake's version is offered whatever its probe gave.
    bool tls13 = s.Version == "TLS 1.3", untested13 = false;
    for (const auto& v : s.Versions) {
      if (v == "TLS 1.0" || v == "TLS 1.1") old.push_back(v);
      tls13 = tls13 || v == "TLS 1.3";
    }
    for (const auto& v : s.Untested) untested13 = untested13 || v == "TLS 1.3";
    if (!old.empty()) add("warn", "c_tls_old", {join(old, ", ")});
    if (!s.Untested.empty()) add("warn", "c_untested", {join(s.Untested, ", ")});
    if (!tls13 && !untested13) add("warn", "c_no_tls13");
    if (!s.PQ)
      add("warn", "c_pq_untested");
    else if (*s.PQ)
      add("ok", "c_pq_yes");
    else
      add("info", "c_pq_no");
    serverChecks(s, add);
  }

  if (a.caaLookedUp) {
    if (!a.CAAErr.empty())
      add("info", "c_caa_err", {a.CAAErr});
    else if (!a.CAA.empty())
      add("ok", "c_caa", {a.caaFoundAt, join(a.CAA, "; ")});
    else
      add("info", "c_caa_none");
  }
  if (a.KeyMatch) {
    if (*a.KeyMatch)
      add("ok", "c_key_ok");
    else
      add("bad", "c_key_bad");
  }
  return out;
}

}  // namespace tessaro
