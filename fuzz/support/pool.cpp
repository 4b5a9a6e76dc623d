#include "pool.h"

#include <string>

#include "certgen.h"

namespace fuzzpool {

const Grid& grid() {
  static const Grid g = [] {
    Grid out;
    std::vector<testcert::Key> keys;
    for (size_t k = 0; k < kKeys; k++) keys.push_back(testcert::ed25519Key());
    auto nameOf = [](size_t s) { return "Fuzz CA " + std::string(1, (char)('A' + s)); };
    // Holders of an issuer name and key: what testcert::issue signs with.
    std::vector<testcert::Issuer> holders;
    for (size_t t = 0; t < kNames; t++)
      for (size_t j = 0; j < kKeys; j++) {
        testcert::CertSpec s;
        s.subject = {{"CN", nameOf(t)}};
        s.key = keys[j];
        s.ca = true;
        holders.push_back({testcert::issue(s), keys[j]});
      }
    for (size_t s = 0; s < kNames; s++)
      for (size_t k = 0; k < kKeys; k++)
        for (size_t t = 0; t < kNames; t++)
          for (size_t j = 0; j < kKeys; j++) {
            testcert::CertSpec want;
            want.subject = {{"CN", nameOf(s)}};
            want.key = keys[k];
            want.ca = true;
            want.serialHex = std::to_string(((s * kKeys + k) * kNames + t) * kKeys + j + 1);
            out.cas.push_back(testcert::issue(want, &holders[t * kKeys + j]));
          }
    for (size_t t = 0; t < kNames; t++)
      for (size_t j = 0; j < kKeys; j++) {
        testcert::CertSpec want;
        want.subject = {{"CN", "leaf.example"}};
        want.key = keys[0];
        want.dns = {"leaf.example"};
        want.ekus = {"serverAuth"};
        out.leaves.push_back(testcert::issue(want, &holders[t * kKeys + j]));
      }
    return out;
  }();
  return g;
}

}  // namespace fuzzpool
