#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <filesystem>

#include "checks/keymatch.h"
#include "support/certgen.h"
#include "support/tool.h"

namespace {

using namespace tessaro;
using testcert::Key;

std::string encryptedPKCS8(const Key& k) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_PKCS8PrivateKey(b, k.get(), EVP_aes_128_cbc(), nullptr, 0, nullptr, (void*)"secret");
  char* p;
  long n = BIO_get_mem_data(b, &p);
  std::string s(p, (size_t)n);
  BIO_free(b);
  return s;
}

std::string legacyEncrypted(const Key& k) {
  BIO* b = BIO_new(BIO_s_mem());
  unsigned char pass[] = "secret";
  PEM_write_bio_PrivateKey_traditional(b, k.get(), EVP_aes_128_cbc(), pass, 6, nullptr, nullptr);
  char* p;
  long n = BIO_get_mem_data(b, &p);
  std::string s(p, (size_t)n);
  BIO_free(b);
  return s;
}

Key x25519() {
  EVP_PKEY* k = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "X25519", nullptr);
  EVP_PKEY_keygen_init(ctx);
  EVP_PKEY_keygen(ctx, &k);
  EVP_PKEY_CTX_free(ctx);
  return Key(k, testcert::KeyDeleter());
}

std::string relabel(std::string pem, const std::string& from, const std::string& to) {
  for (size_t i; (i = pem.find(from)) != std::string::npos;) pem.replace(i, from.size(), to);
  return pem;
}

struct Fixture {
  testcert::Issuer ca = testcert::makeCA("Key Test CA");
  Key rsa = testcert::rsaKey(2048);
  Key otherRSA = testcert::freshRSAKey(1024);
  Key ec = testcert::ecKey("P-256");
  Key otherEC = testcert::ecKey("P-256");
  Key ec384 = testcert::ecKey("P-384");
  Key ed = testcert::ed25519Key();
  Key otherEd = testcert::ed25519Key();
  Cert rsaLeaf = leafWith(rsa), ecLeaf = leafWith(ec), edLeaf = leafWith(ed);

  Cert leafWith(const Key& k) {
    testcert::CertSpec s;
    s.subject = {{"CN", "key.site.test"}};
    s.dns = {"key.site.test"};
    s.key = k;
    return testcert::issue(s, &ca);
  }
};

Fixture& fx() {
  static Fixture f;
  return f;
}

struct MatchCase {
  const char* name;
  std::string file;
  Cert leaf;
  bool want;
};

TEST(KeyMatches, ComparesThePublicHalf) {
  Fixture& f = fx();
  const MatchCase cases[] = {
      {"RSA PKCS#8", testcert::keyPEM(f.rsa), f.rsaLeaf, true},
      {"RSA PKCS#1", testcert::keyPEM(f.rsa, true), f.rsaLeaf, true},
      {"EC SEC 1", testcert::keyPEM(f.ec, true), f.ecLeaf, true},
      {"EC PKCS#8", testcert::keyPEM(f.ec), f.ecLeaf, true},
      {"Ed25519 PKCS#8", testcert::keyPEM(f.ed), f.edLeaf, true},
      {"another RSA key", testcert::keyPEM(f.otherRSA), f.rsaLeaf, false},
      {"another EC key", testcert::keyPEM(f.otherEC, true), f.ecLeaf, false},
      {"EC key on another curve", testcert::keyPEM(f.ec384), f.ecLeaf, false},
      {"another Ed25519 key", testcert::keyPEM(f.otherEd), f.edLeaf, false},
      {"RSA key for an ECDSA certificate", testcert::keyPEM(f.rsa), f.ecLeaf, false},
      {"Ed25519 key for an RSA certificate", testcert::keyPEM(f.ed), f.rsaLeaf, false},
      {"certificate first, then the key", testcert::pem(f.rsaLeaf) + "text between\n" + testcert::keyPEM(f.rsa),
       f.rsaLeaf, true},
      {"key first, an encrypted block after it", testcert::keyPEM(f.ec) + encryptedPKCS8(f.rsa), f.ecLeaf, true},
      {"any label", relabel(testcert::keyPEM(f.rsa, true), "RSA PRIVATE KEY", "SOMETHING ELSE"), f.rsaLeaf, true},
  };
  testtool::TempDir dir;
  for (auto& c : cases) {
    std::string path = dir.write("key.pem", c.file);
    auto r = keyMatches(*c.leaf, path);
    ASSERT_TRUE(r.ok()) << c.name << ": " << *r.error;
    EXPECT_EQ(r.value, c.want) << c.name;
  }
}

struct ErrorCase {
  const char* name;
  std::string file;
  std::string want;
};

TEST(KeyMatches, Errors) {
  Fixture& f = fx();
  const std::string encrypted = "the key is encrypted: export it without a passphrase for this check";
  const std::string none = "no private key found (PEM: PKCS#8, PKCS#1 or EC)";
  std::string noise(4096, '\0');
  RAND_bytes((unsigned char*)noise.data(), (int)noise.size());
  const ErrorCase cases[] = {
      {"certificate, then ENCRYPTED PRIVATE KEY", testcert::pem(f.rsaLeaf) + encryptedPKCS8(f.rsa), encrypted},
      {"legacy Proc-Type header", legacyEncrypted(f.rsa), encrypted},
      {"random bytes", noise, none},
      {"empty file", "", none},
      {"certificates only", testcert::pem(f.rsaLeaf), none},
      {"X25519 key", testcert::keyPEM(x25519()), "unsupported key type"},
  };
  testtool::TempDir dir;
  for (auto& c : cases) {
    std::string path = dir.write("key.pem", c.file);
    auto r = keyMatches(*f.rsaLeaf, path);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(*r.error, c.want) << c.name;
  }
  EXPECT_EQ(*keyMatches(*f.rsaLeaf, dir.file("missing.pem")).error,
            "open " + dir.file("missing.pem") + ": No such file or directory");
  EXPECT_EQ(*keyMatches(*f.rsaLeaf, dir.path()).error, "read " + dir.path() + ": Is a directory");
}

// ---------------------------------------------------------------- writeFix

Analysis withOption(std::vector<Cert> certs) {
  Analysis a;
  ChainOption o;
  for (auto& c : certs) o.Path.push_back(name(*c));
  o.certs = std::move(certs);
  o.Stores = 10;
  a.Chains.push_back(o);
  return a;
}

TEST(WriteFix, WritesTheWidestChainThatOpenSSLAccepts) {
  auto root = testcert::makeCA("Fix Root");
  auto inter = testcert::makeCA("Fix Intermediate", &root);
  Cert leaf = testcert::makeLeaf("fix.site.test", inter);
  testtool::TempDir dir;
  Analysis a = withOption({leaf, inter.cert});
  a.Chains.push_back(withOption({leaf}).Chains[0]);  // narrower: never written

  std::string path = dir.write("chain.pem", std::string(10000, 'x'));
  ASSERT_FALSE(writeFix(a, path));
  EXPECT_EQ(testtool::readFile(path), toPEM(*leaf) + toPEM(*inter.cert));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  std::string rootPath = dir.write("root.pem", testcert::pem(root.cert));
  std::string cmd = "openssl verify -CAfile '" + rootPath + "' -untrusted '" + path + "' '" + path + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  char buf[512];
  std::string out;
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0) << out;
  EXPECT_NE(out.find(": OK"), std::string::npos) << out;
}

TEST(WriteFix, LeafDirectlyUnderARootGivesOneBlock) {
  auto root = testcert::makeCA("Fix Root 2");
  Cert leaf = testcert::makeLeaf("one.site.test", root);
  testtool::TempDir dir;
  ASSERT_FALSE(writeFix(withOption({leaf}), dir.file("one.pem")));
  std::string text = testtool::readFile(dir.file("one.pem"));
  EXPECT_EQ(text, toPEM(*leaf));
  EXPECT_EQ(text.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
}

TEST(WriteFix, Failures) {
  testtool::TempDir dir;
  EXPECT_EQ(*writeFix(Analysis{}, dir.file("none.pem")), "no trusted chain found to write");
  EXPECT_FALSE(std::filesystem::exists(dir.file("none.pem")));
  auto root = testcert::makeCA("Fix Root 3");
  std::string path = dir.file("missing/chain.pem");
  EXPECT_EQ(*writeFix(withOption({testcert::makeLeaf("x.site.test", root)}), path),
            "open " + path + ": No such file or directory");
}

// ---------------------------------------------------------------- the program

TEST(KeyAndFix, ProgramEndToEnd) {
  Fixture& f = fx();
  testtool::TempDir home;
  std::string cert = home.write("leaf.pem", testcert::pem(f.rsaLeaf));
  std::string good = home.write("good.key", testcert::keyPEM(f.rsa));
  std::string bad = home.write("bad.key", testcert::keyPEM(f.ec, true));
  std::string locked = home.write("locked.key", encryptedPKCS8(f.rsa));

  auto r = testtool::run({"-offline", "-json", "-key", good, cert}, home);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"key_matches\": true"), std::string::npos);
  EXPECT_NE(r.out.find("\"text\": \"the private key belongs to this certificate\",\n      \"key\": \"c_key_ok\"\n    }\n  ]"),
            std::string::npos);

  r = testtool::run({"-offline", "-json", "-key", bad, cert}, home);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"key_matches\": false"), std::string::npos);
  EXPECT_NE(r.out.find("\"level\": \"bad\",\n      \"text\": \"the private key does NOT belong to this certificate\""),
            std::string::npos);

  r = testtool::run({"-offline", "-json", "-r", "-key", locked, cert}, home);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tessaro: key: the key is encrypted: export it without a passphrase for this check\n");
  EXPECT_EQ(r.out, "");

  r = testtool::run({"-offline", "-key", home.file("nope.key"), cert}, home);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tessaro: key: open " + home.file("nope.key") + ": No such file or directory\n");

  // A generated CA is in no store: there is no chain to write; the run goes
  // on, and its status says the file asked for is missing.
  r = testtool::run({"-offline", "-json", "-fix", home.file("missing/chain.pem"), cert}, home);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tessaro: fix: no trusted chain found to write\n");
  EXPECT_EQ(r.out.find("fix_written"), std::string::npos);
  EXPECT_NE(r.out.find("\"version\": \"0.1.2\""), std::string::npos);
}

}  // namespace
