// The root bundle after its signature step: the input is the bundle's JSON,
// which this target compresses and signs with a key of its own, so every
// execution reaches the decoder that a genuine bundle reaches.
#include <openssl/evp.h>

#include <cstdlib>
#include <string>

#include "bundle/bundle.h"
#include "bundle/pack.h"
#include "certgen.h"
#include "x509/pem.h"

using namespace tessaro;

namespace {

struct Signer {
  testcert::Key key = testcert::ed25519Key();
  std::string publicB64;
  Signer() {
    uint8_t pub[32];
    size_t n = sizeof pub;
    EVP_PKEY_get_raw_public_key(key.get(), pub, &n);
    publicB64 = pem::base64Encode(ByteView(pub, n));
  }
  std::string sign(const std::string& msg) const { return signatureText(msg, key.get()).value; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Signer signer;
  std::string bundle = gzipBytes(std::string((const char*)data, size)).value;
  auto b = verifyBundleWithKey(bundle, signer.sign(bundle), signer.publicB64);
  if (b.ok()) {
    // What the update accepts must be a complete set.
    auto pem = b.value.Files.find("os-roots.pem");
    if (b.value.Version.empty() || pem == b.value.Files.end() || pem->second.empty()) abort();
  }
  return 0;
}
