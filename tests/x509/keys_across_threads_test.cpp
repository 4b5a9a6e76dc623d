#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <thread>
#include <vector>

#include "support/certgen.h"
#include "x509/certificate.h"

using namespace tessaro;
using namespace testcert;

// Each thread decodes keys through contexts of its own: every key type, read
// by many threads at once and again by the same thread, must come out as the
// key the certificate was made with.
TEST(CertificateKeys, EveryThreadDecodesEveryKeyTypeAlike) {
  struct Made {
    Key key;
    Bytes der;
    std::string desc;
  };
  std::vector<Made> made;
  for (auto [key, desc] : {std::pair{rsaKey(2048), "RSA 2048"}, std::pair{ecKey("P-256"), "ECDSA P-256"},
                           std::pair{ecKey("P-384"), "ECDSA P-384"}, std::pair{ed25519Key(), "Ed25519"}}) {
    CertSpec s;
    s.subject = {{"CN", desc}};
    s.key = key;
    made.push_back({key, issue(s)->der(), desc});
  }
  std::vector<std::string> faults(8);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < faults.size(); t++)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; round++)
        for (const Made& m : made) {
          Cert c = Certificate::parse(m.der);
          if (!c || keyDesc(*c) != m.desc || !c->publicKey() || EVP_PKEY_eq(c->publicKey(), m.key.get()) != 1)
            faults[t] = m.desc + " in round " + std::to_string(round);
        }
    });
  for (auto& th : threads) th.join();
  for (const std::string& f : faults) EXPECT_EQ(f, "");
}
