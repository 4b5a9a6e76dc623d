#include "x509/certificate.h"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <optional>
#include <ctime>

#include "platform/clock.h"
#include "x509/der.h"
#include "x509/keydecode.h"
#include "x509/pem.h"

namespace tessaro {

namespace {

std::string hexUpper(ByteView b) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  s.reserve(b.size() * 2);
  for (uint8_t c : b) {
    s.push_back(digits[c >> 4]);
    s.push_back(digits[c & 15]);
  }
  return s;
}

std::string oidText(ByteView oidContent) {
  // Dotted form of an OBJECT IDENTIFIER's content octets.
  std::string s;
  uint64_t v = 0;
  bool first = true;
  for (uint8_t c : oidContent) {
    v = (v << 7) | (c & 0x7F);
    if (c & 0x80) continue;
    if (first) {
      uint64_t a = v < 40 ? 0 : v < 80 ? 1 : 2;
      s = std::to_string(a) + "." + std::to_string(v - a * 40);
      first = false;
    } else {
      s += "." + std::to_string(v);
    }
    v = 0;
  }
  return s;
}

std::string objText(const ASN1_OBJECT* o) {
  char buf[256];
  int n = OBJ_obj2txt(buf, sizeof buf, o, 1);
  if (n <= 0) return "";
  if (n < (int)sizeof buf) return std::string(buf, n);
  std::string s(n + 1, '\0');
  OBJ_obj2txt(s.data(), n + 1, o, 1);
  s.resize(n);
  return s;
}

int64_t unixTime(const ASN1_TIME* t) {
  struct tm tm {};
  if (!t || !ASN1_TIME_to_tm(t, &tm)) return 0;
  return platform::fromUTC(tm);
}

std::optional<Bytes> bnParam(EVP_PKEY* k, const char* name) {
  BIGNUM* bn = nullptr;
  if (!EVP_PKEY_get_bn_param(k, name, &bn)) return std::nullopt;
  Bytes out(BN_num_bytes(bn));
  BN_bn2bin(bn, out.data());
  BN_free(bn);
  return out;
}

SigAlg pssAlg(der::View params) {
  // RSASSA-PSS-params; only the three "hash = MGF1 hash, salt = hash length,
  // trailer 1" forms have a name, as in the common X.509 libraries.
  auto seq = der::read(params);
  if (!seq || seq->tag != der::kSequence) return SigAlg::Unknown;
  der::Reader r(seq->content);
  auto hashEl = r.nextIf(0xA0);
  auto mgfEl = r.nextIf(0xA1);
  auto saltEl = r.nextIf(0xA2);
  auto trailerEl = r.nextIf(0xA3);
  if (!hashEl || !mgfEl || !r.empty()) return SigAlg::Unknown;
  auto algId = [](der::View v, std::string& oid, der::View& rest) {
    auto s = der::read(v);
    if (!s || s->tag != der::kSequence) return false;
    der::Reader rr(s->content);
    auto o = rr.nextIf(der::kOID);
    if (!o) return false;
    oid = oidText(o->content);
    rest = rr.rest();
    return true;
  };
  auto nullOrEmpty = [](der::View v) { return v.empty() || (v.size() == 2 && v[0] == 0x05 && v[1] == 0); };
  std::string hashOid, mgfOid, mgfHashOid;
  der::View hashRest, mgfRest, mgfHashRest;
  if (!algId(hashEl->content, hashOid, hashRest) || !nullOrEmpty(hashRest)) return SigAlg::Unknown;
  if (!algId(mgfEl->content, mgfOid, mgfRest) || mgfOid != "1.2.840.113549.1.1.8") return SigAlg::Unknown;
  if (!algId(mgfRest, mgfHashOid, mgfHashRest) || mgfHashOid != hashOid || !nullOrEmpty(mgfHashRest))
    return SigAlg::Unknown;
  auto smallInt = [](std::optional<der::Element> e, long dflt) -> long {
    if (!e) return dflt;
    auto i = der::read(e->content);
    if (!i || i->tag != der::kInteger || i->content.empty() || i->content.size() > 4) return -1;
    long v = (i->content[0] & 0x80) ? -1 : 0;
    for (uint8_t c : i->content) v = (v << 8) | c;
    return v;
  };
  long salt = smallInt(saltEl, 20), trailer = smallInt(trailerEl, 1);
  if (trailer != 1) return SigAlg::Unknown;
  if (hashOid == "2.16.840.1.101.3.4.2.1" && salt == 32) return SigAlg::SHA256RSAPSS;
  if (hashOid == "2.16.840.1.101.3.4.2.2" && salt == 48) return SigAlg::SHA384RSAPSS;
  if (hashOid == "2.16.840.1.101.3.4.2.3" && salt == 64) return SigAlg::SHA512RSAPSS;
  return SigAlg::Unknown;
}

SigAlg sigAlgFrom(der::View algIdContent) {
  der::Reader r(algIdContent);
  auto o = r.nextIf(der::kOID);
  if (!o) return SigAlg::Unknown;
  std::string oid = oidText(o->content);
  static const struct {
    const char* oid;
    SigAlg alg;
  } table[] = {
      {"1.2.840.113549.1.1.2", SigAlg::MD2RSA},       {"1.2.840.113549.1.1.4", SigAlg::MD5RSA},
      {"1.2.840.113549.1.1.5", SigAlg::SHA1RSA},      {"1.3.14.3.2.29", SigAlg::SHA1RSA},
      {"1.2.840.113549.1.1.11", SigAlg::SHA256RSA},   {"1.2.840.113549.1.1.12", SigAlg::SHA384RSA},
      {"1.2.840.113549.1.1.13", SigAlg::SHA512RSA},   {"1.2.840.10040.4.3", SigAlg::DSASHA1},
      {"2.16.840.1.101.3.4.3.2", SigAlg::DSASHA256},  {"1.2.840.10045.4.1", SigAlg::ECDSASHA1},
      {"1.2.840.10045.4.3.2", SigAlg::ECDSASHA256},   {"1.2.840.10045.4.3.3", SigAlg::ECDSASHA384},
      {"1.2.840.10045.4.3.4", SigAlg::ECDSASHA512},   {"1.3.101.112", SigAlg::Ed25519},
  };
  for (auto& t : table)
    if (oid == t.oid) return t.alg;
  if (oid == "1.2.840.113549.1.1.10") return pssAlg(r.rest());
  return SigAlg::Unknown;
}

std::string asn1Utf8(const ASN1_STRING* s) {
  unsigned char* out = nullptr;
  int n = ASN1_STRING_to_UTF8(&out, s);
  if (n < 0) return std::string((const char*)ASN1_STRING_get0_data(s), ASN1_STRING_length(s));
  std::string r((const char*)out, n);
  OPENSSL_free(out);
  return r;
}

bool isStringType(int t) {
  switch (t) {
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_UTF8STRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_T61STRING:
    case V_ASN1_BMPSTRING:
    case V_ASN1_NUMERICSTRING:
    case V_ASN1_UNIVERSALSTRING:
      return true;
  }
  return false;
}

bool printableChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         strchr(" '()+,-./:=?", c) != nullptr;
}

// DER of a string value as a generic encoder writes it again: PrintableString
// when every character allows it, UTF8String otherwise.
std::string reencodedHex(const std::string& v) {
  bool printable = true;
  for (unsigned char c : v)
    if (!printableChar(c)) printable = false;
  Bytes d;
  d.push_back(printable ? 0x13 : 0x0C);
  size_t n = v.size();
  if (n < 128) {
    d.push_back((uint8_t)n);
  } else {
    Bytes len;
    for (size_t x = n; x; x >>= 8) len.insert(len.begin(), (uint8_t)x);
    d.push_back(0x80 | (uint8_t)len.size());
    d.insert(d.end(), len.begin(), len.end());
  }
  d.insert(d.end(), v.begin(), v.end());
  std::string h = hexUpper(d);
  for (auto& c : h) c = (char)tolower(c);
  return h;
}

std::string escapeValue(const std::string& v) {
  std::string out;
  for (size_t k = 0; k < v.size(); k++) {
    char c = v[k];
    bool esc = false;
    switch (c) {
      case ',': case '+': case '"': case '\\': case '<': case '>': case ';':
        esc = true;
        break;
      case ' ':
        esc = k == 0 || k == v.size() - 1;
        break;
      case '#':
        esc = k == 0;
        break;
    }
    if (esc) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

struct NameParts {
  std::string cn, serial;
  std::vector<std::string> c, st, l, street, postal, o, ou;
  std::vector<std::string> extra;  // "OID=#hex" in encounter order
};

NameParts nameParts(const X509_NAME* n) {
  NameParts p;
  int count = X509_NAME_entry_count(n);
  for (int i = 0; i < count; i++) {
    const X509_NAME_ENTRY* e = X509_NAME_get_entry(n, i);
    const ASN1_OBJECT* obj = X509_NAME_ENTRY_get_object(e);
    const ASN1_STRING* val = X509_NAME_ENTRY_get_data(e);
    std::string oid = objText(obj);
    bool str = isStringType(ASN1_STRING_type(val));
    std::string v = str ? asn1Utf8(val) : "";
    static const char* prefix = "2.5.4.";
    if (oid.rfind(prefix, 0) == 0) {
      std::string last = oid.substr(6);
      std::vector<std::string>* list = nullptr;
      bool known = true;
      if (last == "3") {
        if (str) p.cn = v;
      } else if (last == "5") {
        if (str) p.serial = v;
      } else if (last == "6") list = &p.c;
      else if (last == "7") list = &p.l;
      else if (last == "8") list = &p.st;
      else if (last == "9") list = &p.street;
      else if (last == "10") list = &p.o;
      else if (last == "11") list = &p.ou;
      else if (last == "17") list = &p.postal;
      else known = false;
      if (known) {
        if (list && str) list->push_back(v);
        continue;
      }
    }
    if (str) {
      p.extra.push_back(oid + "=#" + reencodedHex(v));
    } else {
      // Not a string: its own encoding, as read.
      ASN1_TYPE* t = ASN1_TYPE_new();
      ASN1_STRING* copy = ASN1_STRING_dup(val);
      ASN1_TYPE_set(t, ASN1_STRING_type(val), copy);
      unsigned char* buf = nullptr;
      int n2 = i2d_ASN1_TYPE(t, &buf);
      std::string h = n2 > 0 ? hexUpper(ByteView(buf, n2)) : "";
      for (auto& c : h) c = (char)tolower(c);
      OPENSSL_free(buf);
      ASN1_TYPE_free(t);
      p.extra.push_back(oid + "=#" + h);
    }
  }
  return p;
}

std::string nameString(const NameParts& p) {
  std::vector<std::string> rdns;
  auto add = [&](const char* type, const std::vector<std::string>& vals) {
    if (vals.empty()) return;
    std::string s;
    for (size_t i = 0; i < vals.size(); i++) {
      if (i) s += "+";
      s += std::string(type) + "=" + escapeValue(vals[i]);
    }
    rdns.push_back(s);
  };
  if (!p.serial.empty()) add("SERIALNUMBER", {p.serial});
  if (!p.cn.empty()) add("CN", {p.cn});
  add("OU", p.ou);
  add("O", p.o);
  add("POSTALCODE", p.postal);
  add("STREET", p.street);
  add("L", p.l);
  add("ST", p.st);
  add("C", p.c);
  for (auto it = p.extra.rbegin(); it != p.extra.rend(); ++it) rdns.push_back(*it);
  std::string out;
  for (size_t i = 0; i < rdns.size(); i++) {
    if (i) out += ",";
    out += rdns[i];
  }
  return out;
}

// Common name, else first OU, else first O, else the one-line subject.
std::string displayNameOf(const NameParts& p) {
  if (!p.cn.empty()) return p.cn;
  if (!p.ou.empty() && !p.ou.front().empty()) return p.ou.front();
  if (!p.o.empty() && !p.o.front().empty()) return p.o.front();
  return nameString(p);
}

std::string ipText(const ASN1_OCTET_STRING* s) {
  const unsigned char* d = ASN1_STRING_get0_data(s);
  int n = ASN1_STRING_length(s);
  char buf[64];
  if (n == 4) {
    snprintf(buf, sizeof buf, "%u.%u.%u.%u", d[0], d[1], d[2], d[3]);
    return buf;
  }
  if (n == 16) {
    // Shortest form of RFC 5952: the longest run of two or more zero groups becomes "::".
    uint16_t g[8];
    for (int i = 0; i < 8; i++) g[i] = (uint16_t)(d[2 * i] << 8 | d[2 * i + 1]);
    int best = -1, bestLen = 0;
    for (int i = 0; i < 8;) {
      if (g[i] != 0) {
        i++;
        continue;
      }
      int j = i;
      while (j < 8 && g[j] == 0) j++;
      if (j - i > bestLen && j - i >= 2) best = i, bestLen = j - i;
      i = j;
    }
    std::string s2;
    for (int i = 0; i < 8; i++) {
      if (i == best) {
        s2 += "::";
        i += bestLen - 1;
        continue;
      }
      if (!s2.empty() && s2.back() != ':') s2 += ":";
      snprintf(buf, sizeof buf, "%x", g[i]);
      s2 += buf;
    }
    return s2;
  }
  return hexUpper(ByteView(d, n));
}

}  // namespace

std::string sigAlgName(SigAlg alg) {
  switch (alg) {
    case SigAlg::MD2RSA: return "MD2-RSA";
    case SigAlg::MD5RSA: return "MD5-RSA";
    case SigAlg::SHA1RSA: return "SHA1-RSA";
    case SigAlg::SHA256RSA: return "SHA256-RSA";
    case SigAlg::SHA384RSA: return "SHA384-RSA";
    case SigAlg::SHA512RSA: return "SHA512-RSA";
    case SigAlg::DSASHA1: return "DSA-SHA1";
    case SigAlg::DSASHA256: return "DSA-SHA256";
    case SigAlg::ECDSASHA1: return "ECDSA-SHA1";
    case SigAlg::ECDSASHA256: return "ECDSA-SHA256";
    case SigAlg::ECDSASHA384: return "ECDSA-SHA384";
    case SigAlg::ECDSASHA512: return "ECDSA-SHA512";
    case SigAlg::SHA256RSAPSS: return "SHA256-RSAPSS";
    case SigAlg::SHA384RSAPSS: return "SHA384-RSAPSS";
    case SigAlg::SHA512RSAPSS: return "SHA512-RSAPSS";
    case SigAlg::Ed25519: return "Ed25519";
    case SigAlg::Unknown: break;
  }
  return "0";
}

Certificate::~Certificate() { EVP_PKEY_free(pkey_); }

bool Certificate::selfIssued() const {
  auto s = subject(), i = issuer();
  return s.size() == i.size() && std::equal(s.begin(), s.end(), i.begin());
}

Cert Certificate::parse(ByteView in) {
  // Structure first, by our own reader: the spans must be the exact bytes.
  auto outer = der::read(in);
  if (!outer || outer->tag != der::kSequence || outer->whole.size() != in.size()) return nullptr;
  std::shared_ptr<Certificate> c(new Certificate());
  c->der_.assign(in.begin(), in.end());
  if (!c->load()) return nullptr;
  return c;
}

std::vector<Cert> Certificate::parseSequence(ByteView in) {
  std::vector<Cert> out;
  while (!in.empty()) {
    auto e = der::read(in);
    if (!e) return {};
    auto c = parse(e->whole);
    if (!c) return {};
    out.push_back(c);
    in = in.subspan(e->whole.size());
  }
  return out;
}

bool Certificate::load() {
  ByteView all(der_);
  auto outer = der::read(all);
  der::Reader top(outer->content);
  auto tbs = top.nextIf(der::kSequence);
  auto alg = top.nextIf(der::kSequence);
  auto sig = top.nextIf(der::kBitString);
  if (!tbs || !alg || !sig || !top.empty() || sig->content.empty()) return false;
  auto off = [&](der::View v) { return (size_t)(v.data() - all.data()); };
  tbs_ = {off(tbs->whole), tbs->whole.size()};
  signature_ = sig->content.subspan(1);  // past the unused-bits octet

  der::Reader t(tbs->content);
  t.nextIf(der::kContext0);  // version
  auto serial = t.nextIf(der::kInteger);
  auto innerAlg = t.nextIf(der::kSequence);
  auto issuer = t.nextIf(der::kSequence);
  auto validity = t.nextIf(der::kSequence);
  auto subject = t.nextIf(der::kSequence);
  auto spki = t.nextIf(der::kSequence);
  if (!serial || !innerAlg || !issuer || !validity || !subject || !spki) return false;
  issuer_ = {off(issuer->whole), issuer->whole.size()};
  subject_ = {off(subject->whole), subject->whole.size()};
  spki_ = {off(spki->whole), spki->whole.size()};
  sigAlg_ = sigAlgFrom(alg->content);

  X509* x = keydecode::certificateWithoutKey(der_);
  if (!x) return false;
  EVP_PKEY* k = nullptr;
  if (keydecode::publicKey(x, spki->whole, &k) == keydecode::KeyDecode::Refused) {
    X509_free(x);
    return false;
  }

  fingerprint_ = sha256Hex(der_);

  BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(x), nullptr);
  if (bn) {
    char* h = BN_bn2hex(bn);
    std::string s = h ? h : "0";
    OPENSSL_free(h);
    BN_free(bn);
    bool neg = !s.empty() && s[0] == '-';
    std::string digits = neg ? s.substr(1) : s;
    size_t nz = digits.find_first_not_of('0');
    digits = nz == std::string::npos ? "0" : digits.substr(nz);
    serialHex_ = (neg && digits != "0" ? "-" : "") + digits;
  }

  notBefore_ = unixTime(X509_get0_notBefore(x));
  notAfter_ = unixTime(X509_get0_notAfter(x));

  if (k) {
    int id = EVP_PKEY_get_base_id(k);
    if (id == EVP_PKEY_RSA) {
      keyType_ = KeyType::RSA;
      rsaN_ = bnParam(k, OSSL_PKEY_PARAM_RSA_N).value_or(Bytes{});
      rsaE_ = bnParam(k, OSSL_PKEY_PARAM_RSA_E).value_or(Bytes{});
      rsaBits_ = keyBits_ = EVP_PKEY_get_bits(k);
    } else if (id == EVP_PKEY_EC) {
      keyType_ = KeyType::ECDSA;
      keyBits_ = EVP_PKEY_get_bits(k);
      char group[80] = {0};
      size_t glen = 0;
      EVP_PKEY_get_utf8_string_param(k, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &glen);
      std::string g(group, glen);
      if (g == "prime256v1") ecCurve_ = "P-256";
      else if (g == "secp384r1") ecCurve_ = "P-384";
      else if (g == "secp521r1") ecCurve_ = "P-521";
      else if (g == "secp224r1") ecCurve_ = "P-224";
      else if (g == "prime192v1") ecCurve_ = "P-192";
      else ecCurve_ = g;
      auto qx = bnParam(k, OSSL_PKEY_PARAM_EC_PUB_X), qy = bnParam(k, OSSL_PKEY_PARAM_EC_PUB_Y);
      if (qx && qy) {
        size_t fieldLen = (size_t)(EVP_PKEY_get_bits(k) + 7) / 8;
        ecPoint_.assign(1 + 2 * fieldLen, 0);
        ecPoint_[0] = 4;
        if (qx->size() <= fieldLen && qy->size() <= fieldLen) {
          std::copy(qx->begin(), qx->end(), ecPoint_.begin() + 1 + (fieldLen - qx->size()));
          std::copy(qy->begin(), qy->end(), ecPoint_.begin() + 1 + fieldLen + (fieldLen - qy->size()));
        }
      }
    } else if (id == EVP_PKEY_ED25519) {
      keyType_ = KeyType::Ed25519;
      size_t len = 32;
      ed25519_.assign(32, 0);
      EVP_PKEY_get_raw_public_key(k, ed25519_.data(), &len);
    } else if (id == EVP_PKEY_DSA) {
      keyType_ = KeyType::Other;
      keyAlgName_ = "DSA";
      keyBits_ = EVP_PKEY_get_bits(k);
      BIGNUM* q = nullptr;
      if (EVP_PKEY_get_bn_param(k, OSSL_PKEY_PARAM_FFC_Q, &q)) dsaQBits_ = BN_num_bits(q);
      BN_free(q);
    } else {
      // RSASSA-PSS, X25519, Ed448, ...: not a key the verifier understands.
      keyType_ = KeyType::None;
      keyAlgName_ = "0";
      EVP_PKEY_free(k);
      k = nullptr;
    }
    pkey_ = k;
  } else {
    keyAlgName_ = "0";
  }

  if (auto* gens = (GENERAL_NAMES*)X509_get_ext_d2i(x, NID_subject_alt_name, nullptr, nullptr)) {
    for (int i = 0; i < sk_GENERAL_NAME_num(gens); i++) {
      const GENERAL_NAME* g = sk_GENERAL_NAME_value(gens, i);
      if (g->type == GEN_DNS)
        dns_.emplace_back((const char*)ASN1_STRING_get0_data(g->d.dNSName), ASN1_STRING_length(g->d.dNSName));
      else if (g->type == GEN_IPADD) {
        ips_.push_back(ipText(g->d.iPAddress));
        const unsigned char* d = ASN1_STRING_get0_data(g->d.iPAddress);
        ipBytes_.emplace_back(d, d + ASN1_STRING_length(g->d.iPAddress));
      }
      else if (g->type == GEN_EMAIL)
        emails_.emplace_back((const char*)ASN1_STRING_get0_data(g->d.rfc822Name),
                             ASN1_STRING_length(g->d.rfc822Name));
    }
    GENERAL_NAMES_free(gens);
  }
  if (auto* eku = (EXTENDED_KEY_USAGE*)X509_get_ext_d2i(x, NID_ext_key_usage, nullptr, nullptr)) {
    for (int i = 0; i < sk_ASN1_OBJECT_num(eku); i++) ekus_.push_back(objText(sk_ASN1_OBJECT_value(eku, i)));
    EXTENDED_KEY_USAGE_free(eku);
  }
  int aiaFound = -1;
  auto* aia = (AUTHORITY_INFO_ACCESS*)X509_get_ext_d2i(x, NID_info_access, &aiaFound, nullptr);
  if (!aia && aiaFound != -1) laxForm_ = true;
  if (aia) {
    for (int i = 0; i < sk_ACCESS_DESCRIPTION_num(aia); i++) {
      const ACCESS_DESCRIPTION* ad = sk_ACCESS_DESCRIPTION_value(aia, i);
      if (OBJ_obj2nid(ad->method) == NID_ad_ca_issuers && ad->location->type == GEN_URI)
        caIssuers_.emplace_back((const char*)ASN1_STRING_get0_data(ad->location->d.uniformResourceIdentifier),
                                ASN1_STRING_length(ad->location->d.uniformResourceIdentifier));
    }
    AUTHORITY_INFO_ACCESS_free(aia);
  }
  loadConstraints(x);
  for (int i = 0; i < X509_get_ext_count(x); i++) {
    X509_EXTENSION* e = X509_get_ext(x, i);
    Extension ext;
    ext.oid = objText(X509_EXTENSION_get_object(e));
    ext.critical = X509_EXTENSION_get_critical(e) != 0;
    const ASN1_OCTET_STRING* v = X509_EXTENSION_get_data(e);
    ext.value.assign(ASN1_STRING_get0_data(v), ASN1_STRING_get0_data(v) + ASN1_STRING_length(v));
    for (const Extension& seen : extensions_)
      if (seen.oid == ext.oid) wellFormed_ = false;
    if (ext.oid == "2.5.29.17") {
      hasSAN_ = true;
      if (!ext.critical && X509_NAME_entry_count(X509_get_subject_name(x)) == 0) laxForm_ = true;
    }
    extensions_.push_back(std::move(ext));
  }

  NameParts sp = nameParts(X509_get_subject_name(x));
  subjectCN_ = sp.cn;
  subjectOU_ = sp.ou.empty() ? "" : sp.ou.front();
  subjectO_ = sp.o.empty() ? "" : sp.o.front();
  subjectString_ = nameString(sp);
  displayName_ = displayNameOf(sp);
  issuerCN_ = nameParts(X509_get_issuer_name(x)).cn;
  X509_free(x);
  return true;
}

void Certificate::loadConstraints(X509* x) {
  version_ = (int)X509_get_version(x) + 1;
  // OpenSSL decodes the extensions it knows once and flags any that do not decode.
  uint32_t flags = X509_get_extension_flags(x);
  if (flags & EXFLAG_INVALID) wellFormed_ = false;
  if (X509_NAME_entry_count(X509_get_issuer_name(x)) == 0) wellFormed_ = false;
  hasBC_ = flags & EXFLAG_BCONS;
  ca_ = hasBC_ && (flags & EXFLAG_CA);
  pathLen_ = ca_ ? (int)X509_get_pathlen(x) : -1;
  if (pathLen_ < -1) pathLen_ = -1;
  hasKU_ = flags & EXFLAG_KUSAGE;
  keyCertSign_ = hasKU_ && (X509_get_key_usage(x) & KU_KEY_CERT_SIGN);

  int crit = 0;
  auto* nc = (NAME_CONSTRAINTS*)X509_get_ext_d2i(x, NID_name_constraints, &crit, nullptr);
  if (!nc) return;
  hasNC_ = true;
  auto subtrees = [](STACK_OF(GENERAL_SUBTREE) * list, std::vector<NameSubtree>& out) {
    for (int i = 0; i < sk_GENERAL_SUBTREE_num(list); i++) {
      const GENERAL_NAME* g = sk_GENERAL_SUBTREE_value(list, i)->base;
      NameSubtree t;
      if (g->type == GEN_DNS) {
        t.kind = NameSubtree::Kind::DNS;
        t.dns.assign((const char*)ASN1_STRING_get0_data(g->d.dNSName), ASN1_STRING_length(g->d.dNSName));
      } else if (g->type == GEN_IPADD) {
        t.kind = NameSubtree::Kind::IP;
        const unsigned char* d = ASN1_STRING_get0_data(g->d.iPAddress);
        t.ip.assign(d, d + ASN1_STRING_length(g->d.iPAddress));
      } else if (g->type == GEN_DIRNAME) {
        t.kind = NameSubtree::Kind::Directory;
        unsigned char* der = nullptr;
        int n = i2d_X509_NAME(g->d.directoryName, &der);
        if (n > 0) t.dn.assign(der, der + n);
        OPENSSL_free(der);
      }
      out.push_back(std::move(t));
    }
  };
  subtrees(nc->permittedSubtrees, nc_.permitted);
  subtrees(nc->excludedSubtrees, nc_.excluded);
  if (nc_.permitted.empty() && nc_.excluded.empty()) laxForm_ = true;
  NAME_CONSTRAINTS_free(nc);
}

std::string name(const Certificate& c) { return c.displayName(); }

std::string sha256Hex(ByteView data) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(data.data(), data.size(), md);
  return hexUpper(ByteView(md, sizeof md));
}

std::string nameOfSubject(ByteView subjectDER) {
  const unsigned char* p = subjectDER.data();
  X509_NAME* n = d2i_X509_NAME(nullptr, &p, (long)subjectDER.size());
  if (!n) return "";
  std::string out = displayNameOf(nameParts(n));
  X509_NAME_free(n);
  return out;
}

std::string keyDesc(const Certificate& c) {
  switch (c.keyType()) {
    case KeyType::RSA: return "RSA " + std::to_string(c.rsaBits());
    case KeyType::ECDSA: return "ECDSA " + c.ecCurve();
    case KeyType::Ed25519: return "Ed25519";
    default: return c.keyAlgName();
  }
}

std::string toPEM(const Certificate& c) {
  std::string b64 = pem::base64Encode(c.der());
  std::string out = "-----BEGIN CERTIFICATE-----\n";
  for (size_t i = 0; i < b64.size(); i += 64) out += b64.substr(i, 64) + "\n";
  out += "-----END CERTIFICATE-----\n";
  return out;
}

std::string dateUTC(int64_t t) {
  struct tm tm = platform::toUTC(t);
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

}  // namespace tessaro
