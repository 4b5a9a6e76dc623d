#include "x509/certificate.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include "support/certgen.h"
#include "support/tool.h"

using namespace tessaro;
using namespace testcert;

TEST(Certificate, FieldsOfAGeneratedLeaf) {
  Issuer ca = makeCA("Test CA");
  CertSpec s;
  s.subject = {{"CN", "www.site.test"}};
  s.key = ecKey("P-384");
  s.dns = {"www.site.test", "site.test"};
  s.ips = {"192.0.2.7", "2001:db8::1"};
  s.ekus = {"serverAuth", "1.2.3.4"};
  s.aia = {"http://127.0.0.1:1/ca.der", "http://127.0.0.1:1/second.der"};
  s.serialHex = "00A1B2";
  s.notBefore = 1700000000;
  s.notAfter = 1731536000;
  s.digest = "SHA384";
  Cert c = issue(s, &ca);

  EXPECT_EQ(c->serialHex(), "A1B2");
  EXPECT_EQ(c->notBefore(), 1700000000);
  EXPECT_EQ(dateUTC(c->notAfter()), "2024-11-13");
  EXPECT_EQ(sigAlgName(c->sigAlg()), "ECDSA-SHA384") << "the issuer key and the digest name the algorithm";
  EXPECT_EQ(keyDesc(*c), "ECDSA P-384");
  EXPECT_EQ(c->dnsNames(), (std::vector<std::string>{"www.site.test", "site.test"}));
  EXPECT_EQ(c->ipAddresses(), (std::vector<std::string>{"192.0.2.7", "2001:db8::1"}));
  EXPECT_EQ(c->extKeyUsages(), (std::vector<std::string>{"1.3.6.1.5.5.7.3.1", "1.2.3.4"}));
  EXPECT_EQ(c->caIssuers(), s.aia);
  EXPECT_EQ(c->issuerCN(), "Test CA");
  EXPECT_FALSE(c->selfIssued());
  EXPECT_TRUE(ca.cert->selfIssued());
  EXPECT_EQ(c->ecPoint().size(), 97u);
  EXPECT_EQ(c->ecPoint()[0], 4);
}

TEST(Certificate, SignatureAlgorithmAndKeyNames) {
  struct Case {
    Key key;
    std::string digest;
    bool pss;
    std::string sig, key_;
  };
  std::vector<Case> cases = {
      {rsaKey(2048), "SHA256", false, "SHA256-RSA", "RSA 2048"},
      {rsaKey(2048), "SHA1", false, "SHA1-RSA", "RSA 2048"},
      {rsaKey(2048), "SHA256", true, "SHA256-RSAPSS", "RSA 2048"},
      {rsaKey(2048), "SHA512", true, "SHA512-RSAPSS", "RSA 2048"},
      {ecKey("P-256"), "SHA256", false, "ECDSA-SHA256", "ECDSA P-256"},
      {ecKey("P-521"), "SHA512", false, "ECDSA-SHA512", "ECDSA P-521"},
      {ed25519Key(), "", false, "Ed25519", "Ed25519"},
  };
  for (auto& k : cases) {
    CertSpec s;
    s.subject = {{"CN", "self"}};
    s.key = k.key;
    s.digest = k.digest.empty() ? "SHA256" : k.digest;
    s.pss = k.pss;
    Cert c = issue(s);
    EXPECT_EQ(sigAlgName(c->sigAlg()), k.sig);
    EXPECT_EQ(keyDesc(*c), k.key_);
  }
  CertSpec odd;
  odd.subject = {{"CN", "odd salt"}};
  odd.pss = true;
  odd.pssSalt = 20;
  EXPECT_EQ(sigAlgName(issue(odd)->sigAlg()), "0") << "PSS with a salt other than the hash length has no name";
  EXPECT_EQ(keyDesc(*issue(CertSpec{{{"CN", "big"}}, {}, rsaKey(4096)})), "RSA 4096");
}

TEST(Certificate, DisplayNameFallbacks) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> subject;
    std::string name, subjectString;
  };
  std::vector<Case> cases = {
      {{{"C", "CH"}, {"O", "Org"}, {"OU", "Unit"}, {"CN", "Common"}}, "Common", "CN=Common,OU=Unit,O=Org,C=CH"},
      {{{"O", "Org"}, {"OU", "Unit A"}, {"OU", "Unit B"}}, "Unit A", "OU=Unit A+OU=Unit B,O=Org"},
      {{{"C", "US"}, {"O", "Org, Inc."}}, "Org, Inc.", "O=Org\\, Inc.,C=US"},
      {{{"C", "CH"}, {"L", "Zurich"}}, "L=Zurich,C=CH", "L=Zurich,C=CH"},
      {{{"serialNumber", "42"}, {"CN", " padded "}}, " padded ", "SERIALNUMBER=42,CN=\\ padded\\ "},
      {{{"CN", "#hash+plus"}}, "#hash+plus", "CN=\\#hash\\+plus"},
      {{{"emailAddress", "a@b.test"}, {"C", "IT"}}, "C=IT,1.2.840.113549.1.9.1=#0c086140622e74657374",
       "C=IT,1.2.840.113549.1.9.1=#0c086140622e74657374"},
  };
  for (auto& k : cases) {
    CertSpec s;
    s.subject = k.subject;
    Cert c = issue(s);
    EXPECT_EQ(name(*c), k.name);
    EXPECT_EQ(c->subjectString(), k.subjectString);
  }
}

TEST(Certificate, FingerprintMatchesOpenSSL) {
  testtool::TempDir dir;
  Cert c = makeLeaf("fp.test", makeCA("FP CA"));
  std::string path = dir.write("c.pem", pem(c));
  FILE* p = popen(("openssl x509 -noout -fingerprint -sha256 -in " + path).c_str(), "r");
  char buf[256] = {0};
  ASSERT_TRUE(fgets(buf, sizeof buf, p));
  pclose(p);
  std::string line = buf, hex;
  for (char ch : line.substr(line.find('=') + 1))
    if (isxdigit((unsigned char)ch)) hex += ch;
  EXPECT_EQ(c->fingerprint(), hex);
}

TEST(Certificate, RejectsTrailingBytesAndGarbage) {
  Cert c = makeLeaf("t.test", makeCA("T CA"));
  Bytes der = c->der();
  EXPECT_TRUE(Certificate::parse(der));
  der.push_back(0);
  EXPECT_FALSE(Certificate::parse(der));
  Bytes cut(c->der().begin(), c->der().end() - 10);
  EXPECT_FALSE(Certificate::parse(cut));
  EXPECT_FALSE(Certificate::parse(Bytes{0x30, 0x03, 0x02, 0x01, 0x00}));
  EXPECT_FALSE(Certificate::parse(Bytes{}));
  Bytes two = derAll({c, c});
  EXPECT_EQ(Certificate::parseSequence(two).size(), 2u);
  two.push_back(0x30);
  EXPECT_TRUE(Certificate::parseSequence(two).empty()) << "a stray byte spoils the whole sequence";
}

TEST(Certificate, ConstraintFields) {
  CertSpec ca;
  ca.subject = {{"CN", "Constrained CA"}};
  ca.key = ecKey();
  ca.ca = true;
  ca.pathLen = 2;
  ca.extensions = {{"nameConstraints",
                    "critical,permitted;DNS:example.test,permitted;IP:192.0.2.0/255.255.255.0,excluded;DNS:.bad.test,"
                    "excluded;email:x@example.test"}};
  Cert c = issue(ca);
  EXPECT_EQ(c->version(), 3);
  EXPECT_TRUE(c->hasBasicConstraints() && c->isCA());
  EXPECT_EQ(c->pathLen(), 2);
  EXPECT_TRUE(c->hasKeyUsage() && c->keyCertSign());
  EXPECT_TRUE(c->wellFormed());
  ASSERT_NE(c->nameConstraints(), nullptr);
  const auto& nc = *c->nameConstraints();
  ASSERT_EQ(nc.permitted.size(), 2u);
  EXPECT_EQ(nc.permitted[0].kind, NameSubtree::Kind::DNS);
  EXPECT_EQ(nc.permitted[0].dns, "example.test");
  EXPECT_EQ(nc.permitted[1].kind, NameSubtree::Kind::IP);
  EXPECT_EQ(nc.permitted[1].ip, (Bytes{192, 0, 2, 0, 255, 255, 255, 0}));
  ASSERT_EQ(nc.excluded.size(), 2u);
  EXPECT_EQ(nc.excluded[0].dns, ".bad.test");
  EXPECT_EQ(nc.excluded[1].kind, NameSubtree::Kind::Other);

  struct Case {
    const char* what;
    CertSpec made;
    bool hasBC, isCA, hasKU, certSign, wellFormed;
    int version;
  };
  auto tweaked = [](auto tweak) {
    CertSpec s;
    s.subject = {{"CN", "x"}};
    s.key = ecKey();
    tweak(s);
    return s;
  };
  Case cases[] = {
      {"plain leaf", tweaked([](CertSpec&) {}), false, false, false, false, true, 3},
      {"cA FALSE", tweaked([](CertSpec& s) { s.extensions = {{"basicConstraints", "CA:FALSE"}}; }), true, false, false,
       false, true, 3},
      {"signing key usage only", tweaked([](CertSpec& s) { s.ca = true, s.keyUsage = "digitalSignature"; }), true, true,
       true, false, true, 3},
      {"v1", tweaked([](CertSpec& s) { s.v1 = true; }), false, false, false, false, true, 1},
      {"extension twice",
       tweaked([](CertSpec& s) { s.extensions = {{"subjectKeyIdentifier", "hash"}, {"subjectKeyIdentifier", "hash"}}; }),
       false, false, false, false, false, 3},
      {"basicConstraints that does not decode",
       tweaked([](CertSpec& s) { s.extensions = {{"basicConstraints", "critical,DER:04:00"}}; }), false, false, false,
       false, false, 3},
      {"empty issuer name", tweaked([](CertSpec& s) { s.issuerDER = {0x30, 0x00}; }), false, false, false, false, false,
       3},
  };
  for (auto& k : cases) {
    Cert x = issue(k.made);
    EXPECT_EQ(x->hasBasicConstraints(), k.hasBC) << k.what;
    EXPECT_EQ(x->isCA(), k.isCA) << k.what;
    EXPECT_EQ(x->hasKeyUsage(), k.hasKU) << k.what;
    EXPECT_EQ(x->keyCertSign(), k.certSign) << k.what;
    EXPECT_EQ(x->wellFormed(), k.wellFormed) << k.what;
    EXPECT_EQ(x->version(), k.version) << k.what;
    EXPECT_EQ(x->nameConstraints(), nullptr) << k.what;
  }
}
