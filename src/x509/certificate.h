// A parsed X.509 certificate. It keeps the complete DER encoding and gives
// views of the raw to-be-signed part, subject, issuer and public-key info, so
// comparing names "by bytes" is comparing two spans. Instances are immutable
// and shared read-only (Cert) by pools, paths, options and records.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

namespace tessaro {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

enum class KeyType { None, RSA, ECDSA, Ed25519, Other };

enum class SigAlg {
  Unknown,
  MD2RSA,
  MD5RSA,
  SHA1RSA,
  SHA256RSA,
  SHA384RSA,
  SHA512RSA,
  DSASHA1,
  DSASHA256,
  ECDSASHA1,
  ECDSASHA256,
  ECDSASHA384,
  ECDSASHA512,
  SHA256RSAPSS,
  SHA384RSAPSS,
  SHA512RSAPSS,
  Ed25519,
};

inline bool sameBytes(ByteView a, ByteView b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

inline bool isSHA1(SigAlg a) { return a == SigAlg::SHA1RSA || a == SigAlg::ECDSASHA1; }

// "SHA256-RSA", "ECDSA-SHA384", ...; "0" for an algorithm without a name.
std::string sigAlgName(SigAlg alg);

struct Extension {
  std::string oid;  // dotted form
  bool critical = false;
  Bytes value;      // content of the extnValue OCTET STRING
};

// One subtree of a name constraints extension.
struct NameSubtree {
  enum class Kind { DNS, IP, Directory, Other };
  Kind kind = Kind::Other;
  std::string dns;  // DNS: the constraint as written ("example.com", ".example.com")
  Bytes ip;         // IP: address then mask, 8 bytes (IPv4) or 32 (IPv6)
  Bytes dn;         // Directory: DER of the Name
};

struct NameConstraints {
  std::vector<NameSubtree> permitted, excluded;
};

class Certificate;
using Cert = std::shared_ptr<const Certificate>;

class Certificate {
 public:
  // Parses exactly one DER certificate; null when it does not parse or when
  // bytes follow it.
  static Cert parse(ByteView der);
  // Parses DER certificates written one after the other up to the end; empty
  // when any of them fails (or the input is empty).
  static std::vector<Cert> parseSequence(ByteView der);

  ~Certificate();
  Certificate(const Certificate&) = delete;
  Certificate& operator=(const Certificate&) = delete;

  const Bytes& der() const { return der_; }
  ByteView tbs() const { return span(tbs_); }
  ByteView subject() const { return span(subject_); }
  ByteView issuer() const { return span(issuer_); }
  ByteView spki() const { return span(spki_); }
  ByteView signature() const { return signature_; }

  // SHA-256 of the DER, 64 upper-case hexadecimal digits.
  const std::string& fingerprint() const { return fingerprint_; }
  // Serial number in upper-case hexadecimal without leading zeros ("-" first when negative).
  const std::string& serialHex() const { return serialHex_; }
  int64_t notBefore() const { return notBefore_; }  // seconds since the Unix epoch, UTC
  int64_t notAfter() const { return notAfter_; }
  SigAlg sigAlg() const { return sigAlg_; }

  KeyType keyType() const { return keyType_; }
  EVP_PKEY* publicKey() const { return pkey_; }  // null when the key algorithm is unknown
  int rsaBits() const { return rsaBits_; }
  // The key's size as verifiers measure it: the RSA modulus, the EC group
  // order, the DSA prime p; 0 for other keys.
  int keyBits() const { return keyBits_; }
  int dsaQBits() const { return dsaQBits_; }  // the DSA subgroup order q, 0 for other keys
  bool isDSA() const { return keyType_ == KeyType::Other && keyAlgName_ == "DSA"; }
  const Bytes& rsaModulus() const { return rsaN_; }
  const Bytes& rsaExponent() const { return rsaE_; }
  const std::string& ecCurve() const { return ecCurve_; }  // "P-256", ...
  const Bytes& ecPoint() const { return ecPoint_; }        // uncompressed point
  const Bytes& ed25519Key() const { return ed25519_; }
  // Name of the public-key algorithm for keys other than RSA/ECDSA/Ed25519
  // ("DSA"), "0" when the algorithm is not recognised.
  const std::string& keyAlgName() const { return keyAlgName_; }

  const std::vector<std::string>& dnsNames() const { return dns_; }
  const std::vector<std::string>& ipAddresses() const { return ips_; }
  const std::vector<std::string>& emailAddresses() const { return emails_; }
  const std::vector<std::string>& extKeyUsages() const { return ekus_; }  // dotted OIDs
  const std::vector<std::string>& caIssuers() const { return caIssuers_; }
  const std::vector<Extension>& extensions() const { return extensions_; }
  const std::vector<Bytes>& ipAddressBytes() const { return ipBytes_; }  // 4 or 16 bytes each
  bool hasSANExtension() const { return hasSAN_; }

  int version() const { return version_; }  // 1, 2 or 3
  bool hasBasicConstraints() const { return hasBC_; }
  bool isCA() const { return ca_; }             // basicConstraints cA TRUE
  int pathLen() const { return pathLen_; }      // pathLenConstraint, -1 when absent
  bool hasKeyUsage() const { return hasKU_; }
  bool keyCertSign() const { return keyCertSign_; }
  const NameConstraints* nameConstraints() const { return hasNC_ ? &nc_ : nullptr; }
  // False when an extension does not decode or appears twice, or the issuer name is empty.
  bool wellFormed() const { return wellFormed_; }
  // A form RFC 5280 forbids that OpenSSL takes outside its strict mode: an
  // empty nameConstraints (4.2.1.10), a subjectAltName not critical beside an
  // empty subject (4.2.1.6), an authorityInfoAccess that does not decode.
  bool laxForm() const { return laxForm_; }

  // Attributes of the subject and issuer names, as UTF-8.
  const std::string& subjectCN() const { return subjectCN_; }
  const std::string& subjectOU() const { return subjectOU_; }  // the first one
  const std::string& subjectO() const { return subjectO_; }    // the first one
  const std::string& issuerCN() const { return issuerCN_; }
  // One-line subject: SERIALNUMBER, CN, OU, O, POSTALCODE, STREET, L, ST, C,
  // then other attributes as OID=#hex, RFC 4514 escapes (CN=Example Root,O=Example,C=US).
  const std::string& subjectString() const { return subjectString_; }

  bool selfIssued() const;  // subject and issuer names are byte-equal
  const std::string& displayName() const { return displayName_; }

 private:
  Certificate() = default;
  struct Span {
    size_t off = 0, len = 0;
  };
  ByteView span(Span s) const { return ByteView(der_).subspan(s.off, s.len); }
  bool load();
  void loadConstraints(X509* x);

  Bytes der_;
  Span tbs_, subject_, issuer_, spki_;
  ByteView signature_;
  std::string fingerprint_, serialHex_;
  int64_t notBefore_ = 0, notAfter_ = 0;
  SigAlg sigAlg_ = SigAlg::Unknown;
  KeyType keyType_ = KeyType::None;
  EVP_PKEY* pkey_ = nullptr;
  int rsaBits_ = 0, keyBits_ = 0, dsaQBits_ = 0;
  Bytes rsaN_, rsaE_, ecPoint_, ed25519_;
  std::string ecCurve_, keyAlgName_;
  std::vector<std::string> dns_, ips_, emails_, ekus_, caIssuers_;
  std::vector<Extension> extensions_;
  std::vector<Bytes> ipBytes_;
  bool hasSAN_ = false;
  int version_ = 1;
  bool hasBC_ = false, ca_ = false, hasKU_ = false, keyCertSign_ = false, hasNC_ = false, wellFormed_ = true;
  bool laxForm_ = false;
  int pathLen_ = -1;
  NameConstraints nc_;
  std::string subjectCN_, subjectOU_, subjectO_, issuerCN_, subjectString_, displayName_;
};

// SHA-256 of any bytes as 64 upper-case hexadecimal digits (the fingerprint's form).
std::string sha256Hex(ByteView data);
// SHA-256 fingerprint, 64 upper-case hexadecimal digits.
inline const std::string& fingerprint(const Certificate& c) { return c.fingerprint(); }
// Display name: common name, else first OU, else first O, else the subject string.
std::string name(const Certificate& c);
// The display name a certificate with this subject (DER of the Name) has;
// cheaper than parsing the whole certificate.
std::string nameOfSubject(ByteView subjectDER);
// "RSA 2048", "ECDSA P-256", "Ed25519", "DSA", "0".
std::string keyDesc(const Certificate& c);
// PEM text of one certificate (type CERTIFICATE, 64-character lines).
std::string toPEM(const Certificate& c);
// Date of a Unix time as YYYY-MM-DD in UTC.
std::string dateUTC(int64_t t);

}  // namespace tessaro
