#include "x509/keydecode.h"

#include <openssl/asn1t.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <string>
#include <utility>
#include <vector>

namespace tessaro::keydecode {

#ifndef TESSARO_THREAD_KEY_DECODERS
// Parsing as d2i_X509 does, for builds without per-thread decoder contexts.
X509* certificateWithoutKey(std::span<const uint8_t> der) {
  const unsigned char* p = der.data();
  X509* x = d2i_X509(nullptr, &p, (long)der.size());
  if (x && p != der.data() + der.size()) {
    X509_free(x);
    return nullptr;
  }
  return x;
}

KeyDecode publicKey(X509* x, std::span<const uint8_t>, EVP_PKEY** out) {
  *out = X509_get_pubkey(x);
  return *out ? KeyDecode::Decoded : KeyDecode::NotDecoded;
}
#else

namespace {

// A thread's decoding state: a library context without providers (a key has
// no decoder there, so d2i leaves it alone) and the decoder contexts by key
// type, in the default context as d2i_X509 uses it.
struct ThreadDecoders {
  OSSL_LIB_CTX* bare = nullptr;
  OSSL_PROVIDER* bareProvider = nullptr;  // its one provider, given back before the context
  bool bareTried = false;
  EVP_PKEY* decoded = nullptr;  // where every cached context writes its key
  std::vector<std::pair<std::string, OSSL_DECODER_CTX*>> byKeyType;

  ~ThreadDecoders() {
    for (auto& [type, ctx] : byKeyType) OSSL_DECODER_CTX_free(ctx);
    EVP_PKEY_free(decoded);
    OSSL_PROVIDER_unload(bareProvider);
    OSSL_LIB_CTX_free(bare);
  }

  OSSL_LIB_CTX* bareContext() {
    if (!bareTried) {
      bareTried = true;
      bare = OSSL_LIB_CTX_new();
      // Without a provider of its own the context would load the default one on first use.
      if (bare && !(bareProvider = OSSL_PROVIDER_load(bare, "null"))) {
        OSSL_LIB_CTX_free(bare);
        bare = nullptr;
      }
    }
    return bare;
  }

  OSSL_DECODER_CTX* decoderFor(const char* keyType) {
    for (auto& [type, ctx] : byKeyType)
      if (type == keyType) return ctx;
    OSSL_DECODER_CTX* ctx = OSSL_DECODER_CTX_new_for_pkey(&decoded, "DER", "SubjectPublicKeyInfo", keyType,
                                                          EVP_PKEY_PUBLIC_KEY, nullptr, nullptr);
    // Hostile input can name any number of key types: only the first few are kept.
    if (byKeyType.size() < kKept) byKeyType.emplace_back(keyType, ctx);
    else uncached = ctx;
    return ctx;
  }

  static constexpr size_t kKept = 16;
  OSSL_DECODER_CTX* uncached = nullptr;  // freed after its one use
};

thread_local ThreadDecoders decoders;

}  // namespace

X509* certificateWithoutKey(std::span<const uint8_t> der) {
  OSSL_LIB_CTX* bare = decoders.bareContext();
  const unsigned char* p = der.data();
  X509* x = bare ? (X509*)ASN1_item_d2i_ex(nullptr, &p, (long)der.size(), ASN1_ITEM_rptr(X509), bare, nullptr)
                 : d2i_X509(nullptr, &p, (long)der.size());
  if (x && p != der.data() + der.size()) {
    X509_free(x);
    return nullptr;
  }
  return x;
}

KeyDecode publicKey(X509* x, std::span<const uint8_t> spki, EVP_PKEY** out) {
  *out = nullptr;
  // The key type as d2i_X509 names it, in a buffer of the size it uses.
  ASN1_OBJECT* alg = nullptr;
  X509_PUBKEY_get0_param(&alg, nullptr, nullptr, nullptr, X509_get_X509_PUBKEY(x));
  char keyType[50];
  if (!alg || OBJ_obj2txt(keyType, sizeof keyType, alg, 0) <= 0) return KeyDecode::Refused;
  // d2i_X509 tries quietly: whatever fails here leaves the error queue as it was.
  ERR_set_mark();
  OSSL_DECODER_CTX* ctx = decoders.decoderFor(keyType);
  KeyDecode result = KeyDecode::NotDecoded;
  const unsigned char* p = spki.data();
  size_t left = spki.size();
  if (ctx && OSSL_DECODER_from_data(ctx, &p, &left)) {
    result = left == 0 ? KeyDecode::Decoded : KeyDecode::Refused;
  }
  *out = std::exchange(decoders.decoded, nullptr);
  if (result != KeyDecode::Decoded) {
    EVP_PKEY_free(*out);
    *out = nullptr;
  }
  OSSL_DECODER_CTX_free(std::exchange(decoders.uncached, nullptr));
  ERR_pop_to_mark();
  return result;
}

#endif

}  // namespace tessaro::keydecode
