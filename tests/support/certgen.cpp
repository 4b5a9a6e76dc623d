#include "certgen.h"

#include <openssl/bn.h>
#include <openssl/dsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <map>
#include <mutex>
#include <stdexcept>

namespace testcert {

void KeyDeleter::operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }

namespace {

Key wrapKey(EVP_PKEY* k) {
  if (!k) throw std::runtime_error("key generation failed");
  return Key(k, KeyDeleter());
}

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("certgen: " + what); }

void addExt(X509* x, X509V3_CTX* ctx, int nid, const std::string& value) {
  X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str());
  if (!e) fail("extension " + std::to_string(nid) + " = " + value);
  X509_add_ext(x, e, -1);
  X509_EXTENSION_free(e);
}

void addExt(X509* x, X509V3_CTX* ctx, const std::string& name, const std::string& value) {
  X509_EXTENSION* e = X509V3_EXT_nconf(nullptr, ctx, name.c_str(), value.c_str());
  if (!e) fail("extension " + name + " = " + value);
  X509_add_ext(x, e, -1);
  X509_EXTENSION_free(e);
}

const EVP_MD* digestFor(const std::string& d) {
  if (d == "SHA1") return EVP_sha1();
  if (d == "SHA256") return EVP_sha256();
  if (d == "SHA384") return EVP_sha384();
  if (d == "SHA512") return EVP_sha512();
  if (d == "MD5") return EVP_md5();
  fail("digest " + d);
}

Bytes sctExtensionValue(int n) {
  // SignedCertificateTimestampList inside an OCTET STRING; the entries are
  // opaque to the reader, so any bytes of the right lengths do.
  Bytes list;
  for (int i = 0; i < n; i++) {
    Bytes sct(40, (uint8_t)i);
    list.push_back((uint8_t)(sct.size() >> 8));
    list.push_back((uint8_t)sct.size());
    list.insert(list.end(), sct.begin(), sct.end());
  }
  Bytes tls;
  tls.push_back((uint8_t)(list.size() >> 8));
  tls.push_back((uint8_t)list.size());
  tls.insert(tls.end(), list.begin(), list.end());
  Bytes octet;
  octet.push_back(0x04);
  if (tls.size() < 128) {
    octet.push_back((uint8_t)tls.size());
  } else {
    octet.push_back(0x82);
    octet.push_back((uint8_t)(tls.size() >> 8));
    octet.push_back((uint8_t)tls.size());
  }
  octet.insert(octet.end(), tls.begin(), tls.end());
  return octet;
}

}  // namespace

Key freshRSAKey(int bits) { return wrapKey(EVP_RSA_gen((unsigned)bits)); }

Key rsaKey(int bits) {
  static std::mutex mu;
  static std::map<int, Key> cache;
  std::lock_guard<std::mutex> l(mu);
  auto& k = cache[bits];
  if (!k) k = freshRSAKey(bits);
  return k;
}

Key ecKey(const std::string& curve) {
  std::string name = curve == "P-256" ? "P-256" : curve == "P-384" ? "P-384" : curve == "P-521" ? "P-521" : curve;
  return wrapKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", name.c_str()));
}

Key dsaKey(int bits) {
  static std::mutex mu;
  static std::map<int, Key> cache;
  std::lock_guard<std::mutex> l(mu);
  auto& k = cache[bits];
  if (k) return k;
  EVP_PKEY_CTX* pc = EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr);
  EVP_PKEY* params = nullptr;
  if (!pc || EVP_PKEY_paramgen_init(pc) != 1 || EVP_PKEY_CTX_set_dsa_paramgen_bits(pc, bits) != 1 ||
      EVP_PKEY_paramgen(pc, &params) != 1)
    fail("DSA parameters");
  EVP_PKEY_CTX_free(pc);
  EVP_PKEY_CTX* kc = EVP_PKEY_CTX_new_from_pkey(nullptr, params, nullptr);
  EVP_PKEY* key = nullptr;
  if (!kc || EVP_PKEY_keygen_init(kc) != 1 || EVP_PKEY_keygen(kc, &key) != 1) fail("DSA key");
  EVP_PKEY_CTX_free(kc);
  EVP_PKEY_free(params);
  k = wrapKey(key);
  return k;
}

Key ed25519Key() { return wrapKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")); }

std::string keyPEM(const Key& k, bool traditional) {
  BIO* b = BIO_new(BIO_s_mem());
  if (traditional)
    PEM_write_bio_PrivateKey_traditional(b, k.get(), nullptr, nullptr, 0, nullptr, nullptr);
  else
    PEM_write_bio_PrivateKey(b, k.get(), nullptr, nullptr, 0, nullptr, nullptr);
  char* p;
  long n = BIO_get_mem_data(b, &p);
  std::string s(p, n);
  BIO_free(b);
  return s;
}

int64_t now() { return (int64_t)time(nullptr); }
int64_t days(int n) { return (int64_t)n * 86400; }

Cert issue(const CertSpec& want, const Issuer* issuer) {
  Key key = want.key ? want.key : rsaKey(2048);
  X509* x = X509_new();
  X509_set_version(x, want.v1 ? 0 : 2);

  BIGNUM* bn = BN_new();
  if (want.serialHex.empty()) {
    BN_rand(bn, 64, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
  } else {
    BN_hex2bn(&bn, want.serialHex.c_str());
  }
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x));
  BN_free(bn);

  X509_NAME* name = nullptr;
  if (!want.subjectDER.empty()) {
    const unsigned char* p = want.subjectDER.data();
    name = d2i_X509_NAME(nullptr, &p, (long)want.subjectDER.size());
    if (!name) fail("subject DER");
  } else {
    name = X509_NAME_new();
    for (auto& [type, value] : want.subject)
      if (!X509_NAME_add_entry_by_txt(name, type.c_str(), MBSTRING_UTF8, (const unsigned char*)value.c_str(), -1, -1,
                                      0))
        fail("subject attribute " + type);
  }
  X509_set_subject_name(x, name);
  X509_NAME_free(name);

  X509* issuerX = nullptr;
  if (issuer) {
    const unsigned char* p = issuer->cert->der().data();
    issuerX = d2i_X509(nullptr, &p, (long)issuer->cert->der().size());
    X509_set_issuer_name(x, X509_get_subject_name(issuerX));
  } else {
    X509_set_issuer_name(x, X509_get_subject_name(x));
  }
  if (!want.issuerDER.empty()) {
    const unsigned char* p = want.issuerDER.data();
    X509_NAME* in = d2i_X509_NAME(nullptr, &p, (long)want.issuerDER.size());
    if (!in) fail("issuer DER");
    X509_set_issuer_name(x, in);
    X509_NAME_free(in);
  }

  int64_t nb = want.notBefore ? want.notBefore : now() - days(1);
  int64_t na = want.notAfter ? want.notAfter : now() + days(90);
  ASN1_TIME_set(X509_getm_notBefore(x), (time_t)nb);
  ASN1_TIME_set(X509_getm_notAfter(x), (time_t)na);
  X509_set_pubkey(x, key.get());

  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuerX ? issuerX : x, x, nullptr, nullptr, 0);
  if (want.ca && !want.v1) {
    std::string bc = "critical,CA:TRUE";
    if (want.pathLen >= 0) bc += ",pathlen:" + std::to_string(want.pathLen);
    addExt(x, &ctx, NID_basic_constraints, bc);
    if (want.keyUsage.empty())
      addExt(x, &ctx, NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
    else if (want.keyUsage != "none")
      addExt(x, &ctx, NID_key_usage, want.keyUsage);
  }
  if (!want.v1)
    for (auto& [extName, value] : want.extensions) addExt(x, &ctx, extName, value);
  std::string san;
  for (auto& d : want.dns) san += (san.empty() ? "" : ",") + std::string("DNS:") + d;
  for (auto& i : want.ips) san += (san.empty() ? "" : ",") + std::string("IP:") + i;
  for (auto& e : want.emails) san += (san.empty() ? "" : ",") + std::string("email:") + e;
  if (!san.empty()) addExt(x, &ctx, NID_subject_alt_name, san);
  if (!want.ekus.empty()) {
    std::string v;
    for (auto& e : want.ekus) v += (v.empty() ? "" : ",") + e;
    addExt(x, &ctx, NID_ext_key_usage, v);
  }
  if (!want.aia.empty()) {
    std::string v;
    for (auto& u : want.aia) v += (v.empty() ? "" : ",") + std::string("caIssuers;URI:") + u;
    addExt(x, &ctx, NID_info_access, v);
  }
  if (want.scts >= 0) {
    Bytes octet = sctExtensionValue(want.scts);
    ASN1_OBJECT* obj = OBJ_txt2obj("1.3.6.1.4.1.11129.2.4.2", 1);
    ASN1_OCTET_STRING* data = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(data, octet.data(), (int)octet.size());
    X509_EXTENSION* e = X509_EXTENSION_create_by_OBJ(nullptr, obj, 0, data);
    X509_add_ext(x, e, -1);
    X509_EXTENSION_free(e);
    ASN1_OCTET_STRING_free(data);
    ASN1_OBJECT_free(obj);
  }

  EVP_PKEY* signKey = issuer ? issuer->key.get() : key.get();
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  bool ed = EVP_PKEY_get_base_id(signKey) == EVP_PKEY_ED25519;
  if (EVP_DigestSignInit(md, &pctx, ed ? nullptr : digestFor(want.digest), nullptr, signKey) <= 0)
    fail("sign init");
  if (want.pss) {
    EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
    EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, want.pssSalt >= 0 ? want.pssSalt : RSA_PSS_SALTLEN_DIGEST);
    EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, digestFor(want.digest));
  }
  if (X509_sign_ctx(x, md) <= 0) fail("sign");
  EVP_MD_CTX_free(md);

  unsigned char* der = nullptr;
  int n = i2d_X509(x, &der);
  Cert c = tessaro::Certificate::parse(tessaro::ByteView(der, (size_t)n));
  OPENSSL_free(der);
  X509_free(x);
  if (issuerX) X509_free(issuerX);
  if (!c) fail("generated certificate does not parse");
  return c;
}

Issuer makeCA(const std::string& cn, const Issuer* parent, Key key) {
  CertSpec s;
  s.subject = {{"CN", cn}, {"O", "Tessaro Test"}};
  s.key = key ? key : ecKey("P-256");
  s.ca = true;
  s.notBefore = now() - days(30);
  s.notAfter = now() + days(3650);
  return Issuer{issue(s, parent), s.key};
}

Cert crossSign(const Issuer& ca, const Issuer& signer) {
  CertSpec s;
  s.subjectDER.assign(ca.cert->subject().begin(), ca.cert->subject().end());
  s.key = ca.key;
  s.ca = true;
  s.notBefore = ca.cert->notBefore();
  s.notAfter = ca.cert->notAfter();
  return issue(s, &signer);
}

Cert makeLeaf(const std::string& cn, const Issuer& issuer, std::vector<std::string> dns) {
  CertSpec s;
  s.subject = {{"CN", cn}};
  s.key = ecKey("P-256");
  s.dns = dns.empty() ? std::vector<std::string>{cn} : std::move(dns);
  s.ekus = {"serverAuth"};
  s.scts = 2;
  return issue(s, &issuer);
}

std::string pem(const Cert& c) { return tessaro::toPEM(*c); }

std::string pemAll(const std::vector<Cert>& certs) {
  std::string s;
  for (auto& c : certs) s += pem(c);
  return s;
}

Bytes derAll(const std::vector<Cert>& certs) {
  Bytes b;
  for (auto& c : certs) b.insert(b.end(), c->der().begin(), c->der().end());
  return b;
}

Bytes pkcs7(const std::vector<Cert>& certs) {
  PKCS7* p7 = PKCS7_new();
  PKCS7_set_type(p7, NID_pkcs7_signed);
  PKCS7_content_new(p7, NID_pkcs7_data);
  for (auto& c : certs) {
    const unsigned char* p = c->der().data();
    X509* x = d2i_X509(nullptr, &p, (long)c->der().size());
    PKCS7_add_certificate(p7, x);
    X509_free(x);
  }
  unsigned char* der = nullptr;
  int n = i2d_PKCS7(p7, &der);
  Bytes out(der, der + n);
  OPENSSL_free(der);
  PKCS7_free(p7);
  return out;
}

}  // namespace testcert
