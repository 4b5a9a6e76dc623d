// The certificate constraints of one candidate path, judged from its top
// down as RFC 5280 section 6.1 walks a path: a state carries the remaining
// path length and the name constraints collected so far, and each
// certificate passes the same few steps.
#include <algorithm>
#include <climits>
#include <span>
#include <string_view>

#include "common/strings.h"
#include "store/families.h"
#include "verify/verify.h"
#include "x509/der.h"

namespace tessaro {

namespace {

// The critical extensions a family's verifier processes; any other one
// critical fails the path (RFC 5280 4.2). Every list has the constraints we
// apply and the policy ones, which clients evaluate with "any policy"
// acceptable, where a public CA chain always passes.
bool handledExtension(const std::string& oid, const FormRules& rules) {
  static const char* everywhere[] = {
      "2.5.29.19",  // basicConstraints
      "2.5.29.15",  // keyUsage
      "2.5.29.37",  // extKeyUsage
      "2.5.29.17",  // subjectAltName
      "2.5.29.30",  // nameConstraints
      "2.5.29.32",  // certificatePolicies
      "2.5.29.36",  // policyConstraints
      "2.5.29.54",  // inhibitAnyPolicy
  };
  // OpenSSL (crypto/x509/v3_purp.c X509_supported_extension) also takes CRL
  // distribution points, which name where revocation is told, and policy
  // mappings, but not the key identifiers; Go (crypto/x509/parser.go),
  // CryptoAPI, Apple and Android read those too.
  static const char* openssl[] = {"2.5.29.31", "2.5.29.33"};
  static const char* broad[] = {"2.5.29.31", "2.5.29.33", "2.5.29.35", "2.5.29.14"};
  // mozilla::pkix (NSS, lib/mozpkix/lib/pkixcert.cpp RememberExtension)
  // ignores the key identifiers and CRL distribution points, so critical
  // ones fail there; it reads authorityInfoAccess, the TLS feature, the
  // embedded SCT list, qcStatements and OCSP no-check.
  static const char* mozillaPkix[] = {"1.3.6.1.5.5.7.1.1", "1.3.6.1.5.5.7.1.24", "1.3.6.1.4.1.11129.2.4.2",
                                      "1.3.6.1.5.5.7.1.3", "1.3.6.1.5.5.7.48.1.5"};
  auto in = [&](std::span<const char* const> list) {
    return std::any_of(list.begin(), list.end(), [&](const char* h) { return oid == h; });
  };
  if (in(everywhere)) return true;
  switch (rules.extensions) {
    case FormRules::Extensions::Broad: return in(broad);
    case FormRules::Extensions::OpenSSL: return in(openssl);
    case FormRules::Extensions::MozillaPkix: return in(mozillaPkix);
  }
  return false;
}

using strings::endsWith;

// RFC 5280 4.2.1.10: "example.com" holds the name itself and every name
// under it; ".example.com" (the form common clients accept) only the names under it.
bool dnsWithin(const std::string& name, const std::string& constraint) {
  if (constraint.empty()) return true;
  if (constraint[0] == '.') return name.size() > constraint.size() && endsWith(name, constraint);
  return name == constraint || endsWith(name, "." + constraint);
}

// An excluded subtree also catches a wildcard that could stand for a name in it.
bool dnsExcluded(const std::string& name, const std::string& constraint) {
  if (dnsWithin(name, constraint)) return true;
  if (name.rfind("*.", 0) != 0) return false;
  std::string base = name.substr(2);
  std::string c = constraint.empty() || constraint[0] != '.' ? constraint : constraint.substr(1);
  if (c.size() <= base.size() + 1 || !endsWith(c, "." + base)) return false;
  return c.substr(0, c.size() - base.size() - 1).find('.') == std::string::npos;
}

bool ipWithin(const Bytes& ip, const Bytes& constraint) {
  if (constraint.size() != ip.size() * 2) return false;  // another address family
  const size_t n = ip.size();
  for (size_t i = 0; i < n; i++)
    if ((ip[i] & constraint[n + i]) != (constraint[i] & constraint[n + i])) return false;
  return true;
}

// The constraint's relative names are the first ones of the subject, byte for byte.
bool dnWithin(ByteView subject, const Bytes& constraint) {
  auto s = der::read(subject);
  auto c = der::read(constraint);
  if (!s || !c || s->tag != der::kSequence || c->tag != der::kSequence) return false;
  der::Reader sr(s->content), cr(c->content);
  while (!cr.empty()) {
    auto want = cr.next();
    auto have = sr.next();
    if (!want || !have || want->whole.size() != have->whole.size() ||
        !std::equal(want->whole.begin(), want->whole.end(), have->whole.begin()))
      return false;
  }
  return true;
}

bool emptyName(ByteView subject) {
  auto s = der::read(subject);
  return !s || s->content.empty();
}

// A subject CN that reads as a host name, the only kind clients take as one.
bool looksLikeHostName(const std::string& cn) {
  if (cn.empty() || cn.front() == '.' || cn.find("..") != std::string::npos) return false;
  for (unsigned char c : cn)
    if (!isalnum(c) && c != '-' && c != '.' && c != '_' && c != '*') return false;
  return true;
}

struct Names {
  std::vector<std::pair<std::string, std::string>> dns;  // normalised, shown
  std::vector<std::pair<const Bytes*, std::string>> ips;
  bool checkSubject = false;
};

Names namesOf(const Certificate& c, bool target) {
  Names n;
  auto addDNS = [&](const std::string& d) {
    std::string norm = strings::lower(d);
    if (!norm.empty() && norm.back() == '.') norm.pop_back();
    n.dns.push_back({norm, d});
  };
  for (const auto& d : c.dnsNames()) addDNS(d);
  if (target && !c.hasSANExtension() && looksLikeHostName(c.subjectCN())) addDNS(c.subjectCN());
  for (size_t i = 0; i < c.ipAddressBytes().size() && i < c.ipAddresses().size(); i++)
    n.ips.push_back({&c.ipAddressBytes()[i], c.ipAddresses()[i]});
  n.checkSubject = !emptyName(c.subject());
  return n;
}

// The first name of `c` that the constraints forbid, or empty.
std::string forbiddenName(const Certificate& c, const Names& n, const NameConstraints& nc) {
  using Kind = NameSubtree::Kind;
  auto permittedHas = [&](Kind k) {
    for (const auto& t : nc.permitted)
      if (t.kind == k) return true;
    return false;
  };
  for (const auto& [norm, shown] : n.dns) {
    bool ok = !permittedHas(Kind::DNS);
    for (const auto& t : nc.permitted)
      if (t.kind == Kind::DNS && dnsWithin(norm, strings::lower(t.dns))) ok = true;
    for (const auto& t : nc.excluded)
      if (t.kind == Kind::DNS && dnsExcluded(norm, strings::lower(t.dns))) ok = false;
    if (!ok) return shown;
  }
  for (const auto& [ip, shown] : n.ips) {
    bool ok = !permittedHas(Kind::IP);
    for (const auto& t : nc.permitted)
      if (t.kind == Kind::IP && ipWithin(*ip, t.ip)) ok = true;
    for (const auto& t : nc.excluded)
      if (t.kind == Kind::IP && ipWithin(*ip, t.ip)) ok = false;
    if (!ok) return shown;
  }
  if (n.checkSubject) {
    bool ok = !permittedHas(Kind::Directory);
    for (const auto& t : nc.permitted)
      if (t.kind == Kind::Directory && dnWithin(c.subject(), t.dn)) ok = true;
    for (const auto& t : nc.excluded)
      if (t.kind == Kind::Directory && dnWithin(c.subject(), t.dn)) ok = false;
    if (!ok) return c.subjectString();
  }
  return "";
}

struct Walk {
  std::vector<NoteKey> problems;
  int remaining = INT_MAX;  // intermediates still allowed below
  const Certificate* limitedBy = nullptr;
  bool lengthReported = false;
  std::vector<const Certificate*> constrainers;  // CAs above with name constraints

  void add(const char* key, std::vector<Arg> args) { problems.push_back({key, std::move(args)}); }
};

void checkForm(const Certificate& c, const FormRules& rules, Walk& w) {
  if (!c.wellFormed() || (rules.strictForm && c.laxForm())) w.add("p_malformed", {name(c)});
  for (const Extension& e : c.extensions())
    if (e.critical && !handledExtension(e.oid, rules)) w.add("p_critical", {name(c), e.oid});
}

// A store root without basicConstraints, as the family's verifier takes it.
bool bareAnchorIsCA(const Certificate& c, FormRules::BareAnchor rule) {
  switch (rule) {
    case FormRules::BareAnchor::Any:
      return true;
    case FormRules::BareAnchor::V1Only:
      return c.version() == 1;
    case FormRules::BareAnchor::V1OrKeyCertSign:
      return c.version() == 1 || c.keyCertSign();
  }
  return false;
}

void checkNames(const Certificate& c, bool target, Walk& w) {
  if (w.constrainers.empty()) return;
  Names n = namesOf(c, target);
  for (const Certificate* ca : w.constrainers) {
    std::string bad = forbiddenName(c, n, *ca->nameConstraints());
    if (!bad.empty()) w.add("p_name_constraint", {name(c), bad, name(*ca)});
  }
}

// An intermediate below the top: one more step of path length unless self-issued.
void checkPathLength(const Certificate& c, Walk& w) {
  if (c.selfIssued()) return;
  if (w.remaining == 0) {
    if (!w.lengthReported) w.add("p_path_len", {name(*w.limitedBy), (int64_t)w.limitedBy->pathLen()});
    w.lengthReported = true;
    return;
  }
  if (w.remaining != INT_MAX) w.remaining--;
}

// A certificate that issues the one below it.
void prepareIssuer(const Certificate& c, bool storeRoot, const FormRules& rules, Walk& w) {
  // Every issuer but a store's own root without basicConstraints must say
  // it is a CA; such a root counts as the family's verifier takes it.
  bool bare = storeRoot && !c.hasBasicConstraints();
  if (bare ? !bareAnchorIsCA(c, rules.bareAnchor) : !c.isCA()) w.add("p_not_ca", {name(c)});
  if (c.hasKeyUsage() && !c.keyCertSign()) w.add("p_key_usage", {name(c)});
  if (c.pathLen() >= 0 && c.pathLen() < w.remaining) {
    w.remaining = c.pathLen();
    w.limitedBy = &c;
  }
  if (c.nameConstraints()) w.constrainers.push_back(&c);
}

}  // namespace

FormRules formRules(const Store& store) {
  FormRules r;
  const std::string& f = store.Family;
  if (f == "linux" && !isCurrentList(f, store.Version)) {
    // Debian's OpenSSL: X509_check_ca takes a v1 self-signed root, or a v3
    // one whose keyUsage has keyCertSign (crypto/x509/v3_purp.c check_ca);
    // the RFC 5280 form checks run only with X509_V_FLAG_X509_STRICT
    // (crypto/x509/x509_vfy.c check_extensions), off by default.
    r.extensions = FormRules::Extensions::OpenSSL;
    r.strictForm = false;
    r.bareAnchor = FormRules::BareAnchor::V1OrKeyCertSign;
  } else if (f == "linux") {
    // Mozilla's list is NSS's: mozilla::pkix reads the extensions.
    r.extensions = FormRules::Extensions::MozillaPkix;
  } else if (f == "android" || f == "windows" || f == "routeros") {
    // Android's PKIX validator takes the store's certificate as a bare
    // TrustAnchor (RFC 5280 6.1.1 d: its name and key only, no extension
    // read); CryptoAPI ships and takes roots without the extension; RouterOS
    // documents nothing else.
    r.bareAnchor = FormRules::BareAnchor::Any;
  } else if (f == "apple") {
    // Apple trusted v3 roots without basicConstraints up to iOS 13.
    auto v = appleVersion(store.Version);
    if (v && v->major <= 13) r.bareAnchor = FormRules::BareAnchor::Any;
  }
  // NSS (mozilla::pkix CheckBasicConstraints: only a v1 trust anchor is a
  // CA without the extension), Go and Java, and -roots: v1 only.
  return r;
}

std::vector<NoteKey> chainProblems(const std::vector<Cert>& path, bool topIsRoot, const FormRules& rules) {
  Walk w;
  const size_t n = path.size();
  for (size_t i = n; i-- > 0;) {
    const Certificate& c = *path[i];
    checkForm(c, rules, w);
    if (i + 1 < n) {
      // Self-issued intermediates are outside the name constraints (RFC 5280 6.1.3).
      if (i == 0 || !c.selfIssued()) checkNames(c, i == 0, w);
      if (i > 0) checkPathLength(c, w);
    }
    if (i > 0) prepareIssuer(c, i + 1 == n && topIsRoot, rules, w);
  }
  return std::move(w.problems);
}

}  // namespace tessaro
