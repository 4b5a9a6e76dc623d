#include "ct/ct.h"

#include <simdjson.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string_view>
#include <vector>

#include "build_settings.h"
#include "common/strings.h"
#include "http/http.h"
#include "platform/process.h"

namespace tessaro {

namespace {

constexpr int kMaxPages = 10;
// The service's page size, and the most read of any page: a page of tens of
// thousands would otherwise be held whole, several times over.
constexpr size_t kPageSize = 100;
constexpr size_t kMaxBody = 20u << 20;
const char* const kSource = "Cert Spotter (SSLMate)";

using strings::lower;

// Query-component escaping as HTML forms do it (space as "+"); curl's own
// escaper writes %20, which servers read the same but is not the usual form.
std::string queryEscape(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += (char)c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string baseURL() {
  auto env = platform::getEnv("TESSARO_CT_BASE_URL");
  std::string base = env && !env->empty() ? *env : settings::ctBaseURL;
  if (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

struct ctIssuance {
  std::string id, sha256, friendlyName, issuerName, notBefore, notAfter;
  std::optional<std::vector<std::string>> names;
  bool revoked = false;
};

const char* typeName(simdjson::dom::element e) {
  switch (e.type()) {
    case simdjson::dom::element_type::ARRAY: return "array";
    case simdjson::dom::element_type::OBJECT: return "object";
    case simdjson::dom::element_type::STRING: return "string";
    case simdjson::dom::element_type::BOOL: return "bool";
    case simdjson::dom::element_type::NULL_VALUE: return "null";
    default: return "number";
  }
}

std::string typeError(simdjson::dom::element e, const std::string& field, const char* want) {
  return std::string("json: cannot unmarshal ") + typeName(e) + " into field " + field + " of type " + want;
}

// A missing or null member leaves the default, as the table of the answer allows.
Error readString(simdjson::dom::element e, const std::string& field, std::string& out) {
  if (e.is_null()) return std::nullopt;
  std::string_view v;
  if (e.get(v)) return typeError(e, field, "string");
  out = std::string(v);
  return std::nullopt;
}

Error decodeIssuance(simdjson::dom::element e, ctIssuance& is) {
  simdjson::dom::object o;
  if (e.get(o)) return typeError(e, "ctIssuance", "object");
  for (auto f : o) {
    std::string_view k = f.key;
    Error err;
    if (k == "id") {
      err = readString(f.value, "id", is.id);
    } else if (k == "cert_sha256") {
      err = readString(f.value, "cert_sha256", is.sha256);
    } else if (k == "not_before") {
      err = readString(f.value, "not_before", is.notBefore);
    } else if (k == "not_after") {
      err = readString(f.value, "not_after", is.notAfter);
    } else if (k == "revoked") {
      if (f.value.is_null()) continue;
      bool b;
      if (f.value.get(b)) return typeError(f.value, "revoked", "bool");
      is.revoked = b;
    } else if (k == "dns_names") {
      if (f.value.is_null()) continue;
      simdjson::dom::array a;
      if (f.value.get(a)) return typeError(f.value, "dns_names", "[]string");
      std::vector<std::string> names;
      for (auto n : a) {
        std::string name;
        if ((err = readString(n, "dns_names", name))) return err;
        names.push_back(std::move(name));
      }
      is.names = std::move(names);
    } else if (k == "issuer") {
      if (f.value.is_null()) continue;
      simdjson::dom::object io;
      if (f.value.get(io)) return typeError(f.value, "issuer", "object");
      for (auto g : io) {
        if (g.key == "friendly_name") err = readString(g.value, "issuer.friendly_name", is.friendlyName);
        else if (g.key == "name") err = readString(g.value, "issuer.name", is.issuerName);
        if (err) return err;
      }
    }
    if (err) return err;
  }
  return std::nullopt;
}

// The first kPageSize issuances of a page, and whether it held more.
struct Page {
  std::vector<ctIssuance> issuances;
  bool more = false;
};

Result<Page> decodePage(const std::string& body) {
  Result<Page> r;
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  if (auto err = parser.parse(simdjson::padded_string(body)).get(doc)) {
    r.error = simdjson::error_message(err);
    return r;
  }
  if (doc.is_null()) return r;
  simdjson::dom::array arr;
  if (doc.get(arr)) {
    r.error = typeError(doc, "issuances", "[]ctIssuance");
    return r;
  }
  for (auto e : arr) {
    if (r.value.issuances.size() == kPageSize) {
      r.value.more = true;
      break;
    }
    ctIssuance is;
    if ((r.error = decodeIssuance(e, is))) return r;
    r.value.issuances.push_back(std::move(is));
  }
  return r;
}

std::string first10(const std::string& s) { return s.substr(0, std::min<size_t>(10, s.size())); }

}  // namespace

std::string baseDomain(const std::string& host) {
  std::string h = lower(host);
  if (!h.empty() && h.back() == '.') h.pop_back();
  std::vector<std::string> labels;
  size_t start = 0;
  while (true) {
    size_t dot = h.find('.', start);
    labels.push_back(h.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  auto join = [&](size_t from) {
    std::string out;
    for (size_t i = from; i < labels.size(); i++) out += (i > from ? "." : "") + labels[i];
    return out;
  };
  if (labels.size() < 3) return join(0);
  static const std::set<std::string> secondLevel = {"ac", "co", "ne", "or", "com", "edu", "gob", "gov", "net", "org"};
  return join(labels.size() - (secondLevel.count(labels[labels.size() - 2]) ? 3 : 2));
}

// The first O=("..."|[^,]*) of the text, scanned by hand: a regex engine
// recurses per character and a CT answer can carry a name of megabytes.
std::string issuerOrg(const std::string& issuerName) {
  size_t at = issuerName.find("O=");
  if (at == std::string::npos) return issuerName;
  size_t start = at + 2;
  size_t close = start < issuerName.size() && issuerName[start] == '"' ? issuerName.find('"', start + 1)
                                                                         : std::string::npos;
  std::string v;
  if (close != std::string::npos) {
    v = issuerName.substr(start, close - start + 1);
  } else {
    size_t comma = issuerName.find(',', start);
    v = issuerName.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
  }
  size_t b = v.find_first_not_of('"');
  if (b == std::string::npos) return "";
  size_t e = v.find_last_not_of('"');
  return v.substr(b, e - b + 1);
}

CTReport lookupCT(const std::string& host, Duration timeout) {
  using Clock = std::chrono::steady_clock;
  CTReport rep;
  rep.Domain = baseDomain(host);
  rep.Source = kSource;
  std::set<std::string> names;
  std::string after;
  const std::string query = baseURL() + "/v1/issuances?include_subdomains=true&expand=dns_names&expand=issuer&domain=" +
                            queryEscape(rep.Domain);
  // One time limit for the whole lookup, shared by its pages.
  const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout * 4);
  bool full = false;  // the last page read was full: more may follow
  for (int page = 0; page < kMaxPages; page++) {
    auto left = std::chrono::duration_cast<Duration>(until - Clock::now());
    if (page > 0 && left <= Duration::zero()) break;
    http::Request req;
    req.url = after.empty() ? query : query + "&after=" + after;
    req.timeout = std::max(left, Duration(std::chrono::milliseconds(1)));
    req.maxBody = kMaxBody;
    http::Response resp = http::get(req);
    // Out of time after the first page: what was read stands, marked as cut.
    if (resp.error && resp.timedOut && page > 0) break;
    if (resp.error) {
      rep.Error = *resp.error;
      return rep;
    }
    if (resp.status != 200) {
      rep.Error = "Cert Spotter answered HTTP " + std::to_string(resp.status);
      return rep;
    }
    auto decoded = decodePage(resp.body);
    if (!decoded.ok()) {
      rep.Error = *decoded.error;
      return rep;
    }
    for (auto& is : decoded.value.issuances) {
      CTCert c;
      c.SHA256 = is.sha256;
      c.Revoked = is.revoked;
      c.Issuer = !is.friendlyName.empty() ? is.friendlyName : issuerOrg(is.issuerName);
      if (is.names)
        for (auto& n : *is.names) names.insert(lower(n));
      c.Names = std::move(is.names);
      c.NotBefore = first10(is.notBefore);
      c.NotAfter = first10(is.notAfter);
      rep.Issuers[c.Issuer]++;
      rep.Certs.push_back(std::move(c));
      after = is.id;
    }
    // A page past its size: the rest is not read.
    if (decoded.value.more) {
      rep.Cut = true;
      break;
    }
    full = decoded.value.issuances.size() == kPageSize;
    if (!full) break;
  }
  if (full) rep.Cut = true;
  std::stable_sort(rep.Certs.begin(), rep.Certs.end(),
                   [](const CTCert& a, const CTCert& b) { return a.NotBefore > b.NotBefore; });
  rep.Names.assign(names.begin(), names.end());
  return rep;
}

}  // namespace tessaro
