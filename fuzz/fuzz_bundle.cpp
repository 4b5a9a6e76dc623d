// The root bundle after its signature step: the input is the bundle's JSON,
// which this target compresses and signs with a key of its own, so every
// execution reaches the decoder that a genuine bundle reaches.
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdlib>
#include <string>

#include "bundle/bundle.h"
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
  std::string sign(const std::string& msg) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    uint8_t sig[64];
    size_t n = sizeof sig;
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key.get());
    EVP_DigestSign(ctx, sig, &n, (const uint8_t*)msg.data(), msg.size());
    EVP_MD_CTX_free(ctx);
    return pem::base64Encode(ByteView(sig, n));
  }
};

std::string gzip(const std::string& in) {
  z_stream zs{};
  deflateInit2(&zs, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, (uLong)in.size()) + 32, '\0');
  zs.next_in = (Bytef*)in.data();
  zs.avail_in = (uInt)in.size();
  zs.next_out = (Bytef*)out.data();
  zs.avail_out = (uInt)out.size();
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Signer signer;
  std::string bundle = gzip(std::string((const char*)data, size));
  auto b = verifyBundleWithKey(bundle, signer.sign(bundle), signer.publicB64);
  if (b.ok()) {
    // What the update accepts must be a complete set.
    auto pem = b.value.Files.find("os-roots.pem");
    if (b.value.Version.empty() || pem == b.value.Files.end() || pem->second.empty()) abort();
  }
  return 0;
}
