#include "fetch/certinput.h"
#include "x509/pem.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>

#include <random>

#include "support/certgen.h"
#include "support/tool.h"

using namespace tessaro;
using namespace testcert;

namespace {

struct Chain {
  Issuer root = makeCA("Input Root");
  Issuer inter = makeCA("Input Intermediate", &root);
  Cert leaf = makeLeaf("input.test", inter);
  std::vector<Cert> all() const { return {leaf, inter.cert, root.cert}; }
};

std::vector<std::string> fps(const std::vector<Cert>& certs) {
  std::vector<std::string> out;
  for (auto& c : certs) out.push_back(c->fingerprint());
  return out;
}

ByteView bytes(const std::string& s) { return ByteView((const uint8_t*)s.data(), s.size()); }

}  // namespace

TEST(CertInput, EveryFormatGivesTheSameCertificatesInOrder) {
  Chain ch;
  auto want = fps(ch.all());
  Bytes p7 = pkcs7(ch.all());
  std::string p7pem = "-----BEGIN PKCS7-----\n" + tessaro::pem::base64Encode(p7) + "\n-----END PKCS7-----\n";
  EXPECT_EQ(fps(parseCerts(bytes(pemAll(ch.all())))), want);
  EXPECT_EQ(fps(parseCerts(derAll(ch.all()))), want);
  EXPECT_EQ(fps(parseCerts(ch.leaf->der())), std::vector<std::string>{ch.leaf->fingerprint()});
  EXPECT_EQ(fps(parseCerts(p7)), want);
  EXPECT_EQ(fps(pkcs7Certs(p7)), want);
  EXPECT_EQ(fps(parseCerts(bytes(p7pem))), want);
}

TEST(CertInput, PemBlockRules) {
  Chain ch;
  std::string leafPem = testcert::pem(ch.leaf);
  auto retype = [&](const std::string& type) {
    std::string s = leafPem;
    for (std::string w : {"BEGIN ", "END "}) {
      size_t at = s.find(w + "CERTIFICATE");
      s.replace(at + w.size(), 11, type);
    }
    return s;
  };
  std::string keyThenCert = keyPEM(ecKey()) + "some text\n" + leafPem;
  EXPECT_EQ(parseCerts(bytes(keyThenCert)).size(), 1u);
  EXPECT_EQ(parseCerts(bytes(retype("X509 CERTIFICATE"))).size(), 1u);
  EXPECT_EQ(parseCerts(bytes(retype("TRUSTED CERTIFICATE"))).size(), 1u);
  // OpenSSL's -trustout form: the certificate with its trust settings after it.
  {
    const unsigned char* p = ch.leaf->der().data();
    X509* x = d2i_X509(nullptr, &p, (long)ch.leaf->der().size());
    X509_add1_trust_object(x, OBJ_nid2obj(NID_server_auth));
    X509_alias_set1(x, (const unsigned char*)"site", 4);
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509_AUX(b, x);
    char* data;
    long n = BIO_get_mem_data(b, &data);
    std::string trusted(data, (size_t)n);
    BIO_free(b);
    X509_free(x);
    ASSERT_NE(trusted.find("BEGIN TRUSTED CERTIFICATE"), std::string::npos);
    EXPECT_EQ(fps(parseCerts(bytes(trusted))), std::vector<std::string>{ch.leaf->fingerprint()});
  }
  EXPECT_TRUE(parseCerts(bytes(retype("certificate"))).empty()) << "types compare exactly";
  EXPECT_TRUE(parseCerts(bytes(retype("CMS"))).empty());
  // The intermediate first stays first: nothing is reordered.
  auto swapped = parseCerts(bytes(testcert::pem(ch.inter.cert) + leafPem));
  ASSERT_EQ(swapped.size(), 2u);
  EXPECT_EQ(swapped[0]->fingerprint(), ch.inter.cert->fingerprint());
  // A broken block among good ones is skipped silently.
  std::string broken = leafPem;
  broken[40] = '!';
  EXPECT_EQ(parseCerts(bytes(broken + testcert::pem(ch.root.cert))).size(), 1u);
  // "-----BEGIN" in a comment makes the input PEM; the DER after it is not read.
  Bytes mixed = {'#', ' ', '-', '-', '-', '-', '-', 'B', 'E', 'G', 'I', 'N', '\n'};
  mixed.insert(mixed.end(), ch.leaf->der().begin(), ch.leaf->der().end());
  EXPECT_TRUE(parseCerts(mixed).empty());
}

TEST(CertInput, Pkcs7Failures) {
  Chain ch;
  EXPECT_TRUE(pkcs7Certs(pkcs7({})).empty());
  Bytes p7 = pkcs7(ch.all());
  EXPECT_TRUE(pkcs7Certs(Bytes(p7.begin(), p7.begin() + (long)p7.size() / 2)).empty());
  EXPECT_TRUE(pkcs7Certs(Bytes{0x30, 0x00}).empty());
}

TEST(CertInput, ReadCertsErrors) {
  testtool::TempDir d;
  std::mt19937 rng(7);
  std::string random(1 << 16, '\0');
  for (auto& c : random) c = (char)rng();
  Chain ch;
  std::string der(ch.leaf->der().begin(), ch.leaf->der().end());
  struct Case {
    std::string name, content;
  } cases[] = {
      {"empty.pem", ""},
      {"key.pem", keyPEM(rsaKey())},
      {"trunc.der", der.substr(0, der.size() - 1)},
      {"nocerts.p7b", std::string((const char*)pkcs7({}).data(), pkcs7({}).size())},
      {"badb64.pem", "-----BEGIN CERTIFICATE-----\n@@@@\n-----END CERTIFICATE-----\n"},
      {"random.bin", random},
  };
  for (auto& k : cases) {
    std::string p = d.write(k.name, k.content);
    auto r = readCerts(p);
    ASSERT_FALSE(r.ok()) << k.name;
    EXPECT_EQ(*r.error, p + ": no certificate found (PEM, DER or PKCS#7)");
  }
  auto missing = readCerts(d.file("nope.pem"));
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error->find("nope.pem"), std::string::npos);
  // A failed read is the read error, not an empty file.
  auto folder = readCerts(d.path());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error->find("no certificate found"), std::string::npos) << *folder.error;
#ifdef __linux__
  auto eio = readCerts("/proc/self/mem");  // reading at offset 0 fails with EIO
  ASSERT_FALSE(eio.ok());
  EXPECT_EQ(*eio.error, "read /proc/self/mem: " + std::string(strerror(EIO)));
#endif
}
