// Certificates made at test time with OpenSSL: keys, roots, intermediates and
// leaves with exactly the fields a test needs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "x509/certificate.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace testcert {

using tessaro::Bytes;
using tessaro::Cert;

struct KeyDeleter {
  void operator()(EVP_PKEY* k) const;
};
using Key = std::shared_ptr<EVP_PKEY>;

Key rsaKey(int bits = 2048);  // cached per size: generating is slow
Key ecKey(const std::string& curve = "P-256");  // also "P-192", "P-224"
Key dsaKey(int bits);  // a subject key only (signing with DSA is not supported); cached per size
Key ed25519Key();
Key freshRSAKey(int bits);  // never cached

// PEM of the private key (PKCS#8 unless `traditional`: PKCS#1 for RSA, SEC 1 for EC).
std::string keyPEM(const Key& k, bool traditional = false);

struct CertSpec {
  // Subject attributes in order, e.g. {{"CN", "Test Root"}, {"O", "Test"}}.
  std::vector<std::pair<std::string, std::string>> subject;
  // Raw subject DER (overrides `subject` when not empty).
  Bytes subjectDER;
  Key key;                   // the certificate's own key (default: RSA 2048)
  std::string serialHex;     // default: random
  int64_t notBefore = 0;     // default: now - 1 day
  int64_t notAfter = 0;      // default: now + 90 days
  bool ca = false;           // basicConstraints CA:TRUE and keyUsage keyCertSign
  std::vector<std::string> dns, ips, emails;
  std::vector<std::string> ekus;  // "serverAuth", "clientAuth", "anyExtendedKeyUsage" or dotted OIDs
  std::vector<std::string> aia;   // CA Issuers URLs
  int scts = -1;                  // number of fake SCT entries in the SCT extension, -1 = no extension
  std::string digest = "SHA256";  // "SHA1", "SHA256", "SHA384", "SHA512", "MD5"; ignored for Ed25519
  bool pss = false;               // RSASSA-PSS with salt = hash length (or pssSalt)
  int pssSalt = -1;
  int pathLen = -1;               // with `ca`: basicConstraints pathLenConstraint
  std::string keyUsage;           // with `ca`: keyUsage instead of the default ("none": left out)
  // Further extensions as OpenSSL writes them from a configuration line, in
  // order: {"nameConstraints", "critical,permitted;DNS:example.test"},
  // {"1.2.3.4", "critical,DER:05:00"}; the same one twice gives a duplicate.
  std::vector<std::pair<std::string, std::string>> extensions;
  bool v1 = false;                // X.509 version 1: no extensions at all
  Bytes issuerDER;                // raw issuer name (overrides the issuer's subject)
};

// An issuing identity: its certificate and private key.
struct Issuer {
  Cert cert;
  Key key;
};

// Issues `want` signed by `issuer`; self-signed when issuer is null.
Cert issue(const CertSpec& want, const Issuer* issuer = nullptr);
// Convenience: a CA (self-signed root when parent is null).
Issuer makeCA(const std::string& cn, const Issuer* parent = nullptr, Key key = nullptr);
// The same CA (subject and key) issued again by `signer`: a cross-signed copy.
Cert crossSign(const Issuer& ca, const Issuer& signer);
// Convenience: a server leaf for `dns` names.
Cert makeLeaf(const std::string& cn, const Issuer& issuer, std::vector<std::string> dns = {});

std::string pem(const Cert& c);
std::string pemAll(const std::vector<Cert>& certs);
Bytes derAll(const std::vector<Cert>& certs);
// A DER PKCS#7 SignedData (certificates only) holding the certificates.
Bytes pkcs7(const std::vector<Cert>& certs);

int64_t now();
int64_t days(int n);

}  // namespace testcert
