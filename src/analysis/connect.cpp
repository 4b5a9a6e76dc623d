#include "analysis/connect.h"

#include <algorithm>
#include <cctype>

namespace tessaro {

namespace {

constexpr uint16_t kTLS12 = 0x0303, kTLS13 = 0x0304;

enum class Tri { No, Yes, Unknown };

struct GroupRow {
  uint16_t code;
  const char* iana;     // name in the IANA registry, as clients.json writes it
  const char* display;  // short name for people
};

const GroupRow kGroups[] = {
    {23, "secp256r1", "P-256"},
    {24, "secp384r1", "P-384"},
    {25, "secp521r1", "P-521"},
    {29, "x25519", "X25519"},
    {30, "x448", "X448"},
    {256, "ffdhe2048", "ffdhe2048"},
    {257, "ffdhe3072", "ffdhe3072"},
    {258, "ffdhe4096", "ffdhe4096"},
    {259, "ffdhe6144", "ffdhe6144"},
    {260, "ffdhe8192", "ffdhe8192"},
    {0x11EB, "SecP256r1MLKEM768", "SecP256r1MLKEM768"},
    {0x11EC, "X25519MLKEM768", "X25519MLKEM768"},
    {0x11ED, "SecP384r1MLKEM1024", "SecP384r1MLKEM1024"},
};

// Groups that can carry ECDHE below TLS 1.3 (the hybrids and FFDHE cannot).
bool ecdheGroup(uint16_t g) { return g == 23 || g == 24 || g == 25 || g == 29 || g == 30; }

enum class Kex { ECDHE, DHE, RSA, Other };

// Key exchange of a TLS 1.0-1.2 suite, read from its IANA name.
Kex kexOf(const std::string& suite) {
  auto starts = [&](const char* p) { return suite.rfind(p, 0) == 0; };
  if (starts("TLS_ECDHE_")) return Kex::ECDHE;
  if (starts("TLS_DHE_")) return Kex::DHE;
  if (starts("TLS_RSA_")) return Kex::RSA;
  return Kex::Other;
}

// The signature schemes a leaf key can make in the handshake of a version;
// unset when the key is not one of these (then signatures are not judged).
std::optional<std::vector<std::string>> keySchemes(const std::string& key, uint16_t version) {
  const std::vector<std::string> pss = {"rsa_pss_rsae_sha256", "rsa_pss_rsae_sha384", "rsa_pss_rsae_sha512"};
  if (key.rfind("RSA ", 0) == 0) {
    if (version == kTLS13) return pss;
    std::vector<std::string> s = {"rsa_pkcs1_sha1", "rsa_pkcs1_sha224", "rsa_pkcs1_sha256", "rsa_pkcs1_sha384",
                                  "rsa_pkcs1_sha512"};
    s.insert(s.end(), pss.begin(), pss.end());
    return s;
  }
  if (key.rfind("ECDSA ", 0) == 0) {
    // TLS 1.3 binds each scheme to one curve; TLS 1.2 names only the hash.
    static const std::pair<const char*, const char*> bound[] = {{"ECDSA P-256", "ecdsa_secp256r1_sha256"},
                                                                {"ECDSA P-384", "ecdsa_secp384r1_sha384"},
                                                                {"ECDSA P-521", "ecdsa_secp521r1_sha512"}};
    if (version != kTLS13)
      return std::vector<std::string>{"ecdsa_sha1", "ecdsa_sha224", "ecdsa_secp256r1_sha256", "ecdsa_secp384r1_sha384",
                                      "ecdsa_secp521r1_sha512"};
    for (auto [k, scheme] : bound)
      if (key == k) return std::vector<std::string>{scheme};
    return std::nullopt;
  }
  if (key == "Ed25519") return std::vector<std::string>{"ed25519"};
  return std::nullopt;
}

bool sameName(const char* a, const std::string& b) {
  size_t i = 0;
  for (; a[i] && i < b.size(); i++)
    if (tolower((unsigned char)a[i]) != tolower((unsigned char)b[i])) return false;
  return !a[i] && i == b.size();
}

bool has(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// False only when both sides are known and share no scheme.
bool signaturesMeet(const ServerOffer& s, const ClientRow& c, uint16_t version) {
  if (!c.Sigalgs) return true;
  auto schemes = keySchemes(s.key, version);
  if (!schemes) return true;
  return std::any_of(c.Sigalgs->begin(), c.Sigalgs->end(), [&](const std::string& a) { return has(*schemes, a); });
}

Handshake result(const char* connects, std::string key, std::vector<Arg> args = {}) {
  Handshake h;
  h.Connects = connects;
  h.Reason = {std::move(key), std::move(args)};
  return h;
}
Handshake no(const char* key, std::vector<Arg> args = {}) { return result("no", key, std::move(args)); }
Handshake unknown(const char* key) { return result("unknown", key); }

Handshake yes(uint16_t version, const std::string& suite, const std::string& group, bool certain) {
  Handshake h;
  h.Connects = "yes";
  h.Version = version;
  if (!certain) {
    h.Reason = {"connect_ok_version", {versionText(version)}};
    return h;
  }
  h.Suite = suite;
  h.Group = group;
  if (group.empty())
    h.Reason = {"connect_ok_rsa", {versionText(version), suite}};
  else
    h.Reason = {"connect_ok", {versionText(version), suite, group}};
  return h;
}

// The first group of the client's list that the server accepts, in the
// client's order; 0 when none. `eligible` filters the client's groups.
template <class Eligible>
uint16_t commonGroup(const std::vector<std::string>& client, const std::vector<uint16_t>& server, Eligible eligible) {
  for (const auto& name : client) {
    uint16_t g = groupCode(name);
    if (g && eligible(g) && std::find(server.begin(), server.end(), g) != server.end()) return g;
  }
  return 0;
}

// Below TLS 1.3 a client names in its groups the curves it can check an
// ECDSA signature on as well (RFC 8422, 5.1): a server with an ECDSA
// certificate passes over a client that leaves that curve out.
bool listsCertificateCurve(const ServerOffer& s, const std::vector<std::string>& client, const std::string& suite) {
  if (suite.rfind("TLS_ECDHE_ECDSA_", 0) != 0 || s.key.rfind("ECDSA ", 0) != 0) return true;
  uint16_t curve = groupCode(s.key.substr(6));
  return !curve || std::any_of(client.begin(), client.end(), [&](const std::string& n) { return groupCode(n) == curve; });
}

struct Range {
  std::optional<uint16_t> min, max;
  std::optional<uint16_t> top;  // the highest version certainly offered
};

Range rangeOf(const ClientRow& c) {
  Range r;
  auto code = [](const std::optional<std::string>& v) -> std::optional<uint16_t> {
    if (!v) return std::nullopt;
    uint16_t x = versionCode(*v);
    return x ? std::optional<uint16_t>(x) : std::nullopt;
  };
  r.min = code(c.MinTLS);
  r.max = code(c.MaxTLS);
  if (r.max && *r.max < kTLS13) r.top = r.max;
  else if (r.max && c.TLS13Default) r.top = *c.TLS13Default ? kTLS13 : kTLS12;
  return r;
}

// Whether the client's default offer includes a version.
Tri offers(const ClientRow& c, const Range& r, uint16_t v) {
  Tri upper;
  if (!r.max) upper = Tri::Unknown;
  else if (v > *r.max) upper = Tri::No;
  else if (v == kTLS13) upper = !c.TLS13Default ? Tri::Unknown : *c.TLS13Default ? Tri::Yes : Tri::No;
  else upper = Tri::Yes;
  Tri lower;
  if (r.min) lower = v < *r.min ? Tri::No : Tri::Yes;
  else if (r.top && v == *r.top) lower = Tri::Yes;
  // A row listing TLS 1.2 suites among its defaults offers TLS 1.2.
  else if (v == kTLS12 && c.Suites12 && !c.Suites12->empty()) lower = Tri::Yes;
  else lower = Tri::Unknown;
  if (upper == Tri::No || lower == Tri::No) return Tri::No;
  if (upper == Tri::Unknown || lower == Tri::Unknown) return Tri::Unknown;
  return Tri::Yes;
}

// A system whose TLS 1.2 suites are listed though its default client stops
// below TLS 1.2 has TLS 1.2 switched off, not missing: an app that turns it
// on (Internet Explorer 11 on Windows 7) connects where the default does not.
bool offByDefault(const ClientRow& c, const Range& r, uint16_t version) {
  return r.top && *r.top < kTLS12 && version <= kTLS12 && c.Suites12 && !c.Suites12->empty();
}

Handshake noCommonVersion(const std::vector<uint16_t>& server, const Range& r, const ClientRow& c) {
  uint16_t low = server.back(), high = server.front();
  if (r.top && low > *r.top) {
    bool only = server.size() == 1;
    const char* key = offByDefault(c, r, low) ? (only ? "connect_only_default" : "connect_from_default")
                                              : (only ? "connect_only" : "connect_from");
    return no(key, {versionText(low), versionText(*r.top)});
  }
  if (r.min && high < *r.min) return no("connect_too_old", {versionText(high), versionText(*r.min)});
  return no("connect_no_version");
}

// The suites in the order the server weighs them: its own when it enforces
// it (its first choice among the client's), else the client's.
std::vector<std::string> pickOrder(const ServerOffer& s, uint16_t v, const std::vector<std::string>& client) {
  if (std::find(s.serverOrder.begin(), s.serverOrder.end(), v) == s.serverOrder.end()) return client;
  std::vector<std::string> out;
  for (const auto& name : s.suites.at(v))
    if (has(client, name)) out.push_back(name);
  return out;
}

Handshake tls13(const ServerOffer& s, const ClientRow& c) {
  auto it = s.suites.find(kTLS13);
  if (it == s.suites.end()) return unknown("connect_unknown_server");
  if (!c.Suites13) return unknown("connect_unknown_suites");
  std::string suite;
  for (const auto& name : pickOrder(s, kTLS13, *c.Suites13))
    if (has(it->second, name)) {
      suite = name;
      break;
    }
  if (suite.empty()) return no("connect_no_suite");
  if (!c.Groups) return unknown("connect_unknown_groups");
  auto groups = s.groups.find(kTLS13);
  if (groups == s.groups.end()) return unknown("connect_unknown_server");
  uint16_t g = commonGroup(*c.Groups, groups->second, [](uint16_t) { return true; });
  if (!g) return c.partial("groups") ? unknown("connect_unknown_groups") : no("connect_no_group");
  if (!signaturesMeet(s, c, kTLS13)) return no("connect_no_sigalg");
  return yes(kTLS13, suite, groupText(g), !c.partial("groups") && !c.partial("suites_tls13"));
}

Handshake tls12(const ServerOffer& s, const ClientRow& c, uint16_t v) {
  auto it = s.suites.find(v);
  if (it == s.suites.end()) return unknown("connect_unknown_server");
  const std::vector<std::string>& accepted = it->second;
  bool serverOnlyDHE = !accepted.empty() && std::all_of(accepted.begin(), accepted.end(), [](const std::string& n) {
    return kexOf(n) == Kex::DHE;
  });
  if (!c.Suites12) {
    if (c.FFDHE == false && serverOnlyDHE) return no("connect_no_dhe");
    return unknown("connect_unknown_suites");
  }
  bool clientDHE = std::any_of(c.Suites12->begin(), c.Suites12->end(), [](const std::string& n) {
    return kexOf(n) == Kex::DHE;
  });

  // The server takes the first suite of the client's list it can complete;
  // a suite that needs a group or signature the two do not share is passed over.
  const char* unknownWhy = nullptr;
  bool groupMissed = false, anyCommon = false;
  for (const auto& suite : pickOrder(s, v, *c.Suites12)) {
    if (!has(accepted, suite)) continue;
    anyCommon = true;
    Kex kex = kexOf(suite);
    std::string group;
    bool certain = !unknownWhy;
    if (kex == Kex::ECDHE) {
      auto groups = s.groups.find(v);
      if (!c.Groups || groups == s.groups.end()) {
        if (!unknownWhy) unknownWhy = !c.Groups ? "connect_unknown_groups" : "connect_unknown_server";
        continue;
      }
      uint16_t g = commonGroup(*c.Groups, groups->second, ecdheGroup);
      if (!listsCertificateCurve(s, *c.Groups, suite)) g = 0;
      if (!g) {
        if (c.partial("groups") && !unknownWhy) unknownWhy = "connect_unknown_groups";
        groupMissed = true;
        continue;
      }
      group = groupText(g);
      certain = certain && !c.partial("groups");
    } else if (kex == Kex::DHE) {
      group = s.dheBits ? "DHE " + std::to_string(*s.dheBits) : "DHE";
    }
    if ((kex == Kex::ECDHE || kex == Kex::DHE) && v == kTLS12 && !signaturesMeet(s, c, v)) continue;
    return yes(v, suite, group, certain && !c.partial("suites_tls12"));
  }
  if (unknownWhy) return unknown(unknownWhy);
  if (!anyCommon) {
    if (c.partial("suites_tls12")) return unknown("connect_unknown_suites");
    return no(serverOnlyDHE && !clientDHE ? "connect_no_dhe" : "connect_no_suite");
  }
  return no(groupMissed ? "connect_no_group" : "connect_no_sigalg");
}

}  // namespace

uint16_t versionCode(const std::string& name) {
  static const std::pair<const char*, uint16_t> names[] = {
      {"SSLv3", 0x0300},   {"TLSv1.0", 0x0301}, {"TLSv1.1", 0x0302}, {"TLSv1.2", 0x0303},
      {"TLSv1.3", 0x0304}, {"TLS 1.0", 0x0301}, {"TLS 1.1", 0x0302}, {"TLS 1.2", 0x0303},
      {"TLS 1.3", 0x0304}, {"TLSv1", 0x0301}};
  for (auto [n, code] : names)
    if (name == n) return code;
  return 0;
}

std::string versionText(uint16_t code) {
  switch (code) {
    case 0x0300: return "SSLv3";
    case 0x0301: return "TLS 1.0";
    case 0x0302: return "TLS 1.1";
    case 0x0303: return "TLS 1.2";
    case 0x0304: return "TLS 1.3";
  }
  return std::to_string(code);
}

uint16_t groupCode(const std::string& ianaName) {
  for (const auto& g : kGroups)
    if (sameName(g.iana, ianaName) || sameName(g.display, ianaName)) return g.code;
  return 0;
}

std::string groupText(uint16_t code) {
  for (const auto& g : kGroups)
    if (g.code == code) return g.display;
  return std::to_string(code);
}

ServerOffer serverOffer(const Served& served, const std::string& leafKey) {
  ServerOffer o;
  for (const auto& name : served.Versions)
    if (uint16_t v = versionCode(name)) o.versions.push_back(v);
  for (const auto& [name, suites] : served.Suites) {
    uint16_t v = versionCode(name);
    if (!v) continue;
    auto& list = o.suites[v];
    for (const auto& s : suites) list.push_back(s.Name);
    // A version whose suites were enumerated had its groups tried too: no
    // entry means none was accepted (a DHE or RSA only version).
    auto& groups = o.groups[v];
    if (auto g = served.Groups.find(name); g != served.Groups.end())
      for (const auto& group : g->second)
        if (uint16_t code = groupCode(group)) groups.push_back(code);
  }
  for (const auto& [name, ordered] : served.ServerOrder)
    if (uint16_t v = versionCode(name); v && ordered && served.Suites.count(name)) o.serverOrder.push_back(v);
  if (served.DHBits > 0) o.dheBits = (int)served.DHBits;
  o.key = leafKey;
  // Handshakes that got no answer leave the lists short of what the server may accept.
  o.partial = served.Partial;
  for (const auto& name : served.Untested)
    if (uint16_t v = versionCode(name)) o.untested.push_back(v);
  return o;
}

Handshake noClientRow() { return unknown("connect_unknown_row"); }

Handshake negotiate(const ServerOffer& s, const ClientRow& c) {
  std::vector<uint16_t> versions;
  for (uint16_t v : s.versions)
    if (v >= 0x0300 && v <= kTLS13) versions.push_back(v);
  std::sort(versions.rbegin(), versions.rend());
  versions.erase(std::unique(versions.begin(), versions.end()), versions.end());
  if (versions.empty()) return unknown("connect_unknown_server");

  // The server answers with the highest version both speak, and a handshake
  // that then finds nothing in common fails: system clients do not retry lower.
  Range r = rangeOf(c);
  auto untested = [&](uint16_t v) { return std::find(s.untested.begin(), s.untested.end(), v) != s.untested.end(); };
  std::vector<uint16_t> candidates = versions;
  for (uint16_t v : s.untested)
    if (v >= 0x0300 && v <= kTLS13 && std::find(versions.begin(), versions.end(), v) == versions.end())
      candidates.push_back(v);
  std::sort(candidates.rbegin(), candidates.rend());
  for (uint16_t v : candidates) {
    Tri t = offers(c, r, v);
    if (t == Tri::No) continue;
    if (t == Tri::Unknown) return unknown("connect_unknown_versions");
    // The server may speak it (its probe went unanswered): which version they agree on is not known.
    if (untested(v)) return unknown("connect_unknown_server");
    Handshake h = v == kTLS13 ? tls13(s, c) : tls12(s, c, v);
    if (s.partial && h.Connects == "no" && h.Reason.key != "connect_no_sigalg") return unknown("connect_unknown_server");
    return h;
  }
  return noCommonVersion(versions, r, c);
}

}  // namespace tessaro
