#include "tls/hybrid.h"

#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/provider.h>
#include <openssl/tls1.h>

#include <cstring>
#include <vector>

#include "mlkem/mlkem.h"

namespace tessaro::tls {

namespace {

using mlkem::Bytes;

constexpr const char* kProviderName = "tessaro-hybrid";
constexpr const char* kProperties = "provider=tessaro-hybrid";

// One hybrid group: which ML-KEM, which classical curve, and the wire layout.
// X25519MLKEM768 puts the ML-KEM part first; the two NIST-curve hybrids put the
// curve part first. Shares and the shared secret follow the same order.
struct Hybrid {
  const char* name;
  unsigned id;
  const mlkem::Params* kem;
  const char* curve;  // "X25519", "P-256", "P-384"
  size_t ecPubLen;
  unsigned secBits;
  bool kemFirst;

  size_t clientShareLen() const { return kem->ekSize() + ecPubLen; }
  size_t serverShareLen() const { return kem->ctSize() + ecPubLen; }
  size_t secretLen() const { return mlkem::kSharedSecretSize + ecSecretLen(); }
  size_t ecSecretLen() const { return ecPubLen == 97 ? 48 : 32; }
};

const Hybrid kHybrids[] = {
    {"X25519MLKEM768", 0x11EC, &mlkem::kMLKEM768, "X25519", 32, 192, true},
    {"SecP256r1MLKEM768", 0x11EB, &mlkem::kMLKEM768, "P-256", 65, 192, false},
    {"SecP384r1MLKEM1024", 0x11ED, &mlkem::kMLKEM1024, "P-384", 97, 256, false},
};

struct Key {
  const Hybrid* h = nullptr;
  Bytes ek;                 // ML-KEM encapsulation key
  Bytes dk;                 // ML-KEM decapsulation key (ours only)
  EVP_PKEY* ec = nullptr;   // our curve key pair, or the peer's public key
  Bytes ecPub;              // encoded curve public key
  bool hasPrivate() const { return !dk.empty() && ec; }
  bool hasPublic() const { return !ek.empty() && !ecPub.empty() && ec; }
  ~Key() {
    if (!dk.empty()) OPENSSL_cleanse(dk.data(), dk.size());
    EVP_PKEY_free(ec);
  }
};

Bytes concat(const Bytes& a, const Bytes& b) {
  Bytes out(a);
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// The curve arithmetic goes to the default library context, never back into
// the context this provider serves.
EVP_PKEY* newCurveKey(const Hybrid& h) {
  if (!strcmp(h.curve, "X25519")) return EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
  return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", h.curve);
}

Bytes encodedPublic(EVP_PKEY* k) {
  unsigned char* buf = nullptr;
  size_t n = EVP_PKEY_get1_encoded_public_key(k, &buf);
  Bytes out(buf, buf + n);
  OPENSSL_free(buf);
  return out;
}

EVP_PKEY* peerCurveKey(const Hybrid& h, const uint8_t* p, size_t n) {
  if (n != h.ecPubLen) return nullptr;
  if (!strcmp(h.curve, "X25519")) return EVP_PKEY_new_raw_public_key_ex(nullptr, "X25519", nullptr, p, n);
  if (p[0] != 0x04) return nullptr;  // only uncompressed points are allowed in TLS 1.3
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* key = nullptr;
  OSSL_PARAM params[] = {
      OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(h.curve), strlen(h.curve)),
      OSSL_PARAM_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<uint8_t*>(p), n),
      OSSL_PARAM_END,
  };
  if (!ctx || EVP_PKEY_fromdata_init(ctx) <= 0 || EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) <= 0)
    key = nullptr;
  EVP_PKEY_CTX_free(ctx);
  if (key) {  // the point must lie on the curve
    EVP_PKEY_CTX* check = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    if (!check || EVP_PKEY_public_check(check) != 1) {
      EVP_PKEY_free(key);
      key = nullptr;
    }
    EVP_PKEY_CTX_free(check);
  }
  return key;
}

bool derive(EVP_PKEY* own, EVP_PKEY* peer, uint8_t* out, size_t want) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr);
  size_t len = want;
  bool ok = ctx && EVP_PKEY_derive_init(ctx) > 0 && EVP_PKEY_derive_set_peer(ctx, peer) > 0 &&
            EVP_PKEY_derive(ctx, out, &len) > 0 && len == want;
  EVP_PKEY_CTX_free(ctx);
  return ok;
}

// ---- key management ----

struct GenCtx {
  const Hybrid* h;
  int selection;
};

bool generate(Key& k) {
  auto kp = mlkem::keyGen(*k.h->kem);
  if (!kp.ok()) return false;
  k.ec = newCurveKey(*k.h);
  if (!k.ec) return false;
  k.ek = std::move(kp.value.ek);
  k.dk = std::move(kp.value.dk);
  k.ecPub = encodedPublic(k.ec);
  return k.ecPub.size() == k.h->ecPubLen;
}

// The peer's share: split by layout, check both halves.
bool setPeerShare(Key& k, const uint8_t* p, size_t n) {
  const Hybrid& h = *k.h;
  if (n != h.clientShareLen()) return false;
  size_t ekLen = h.kem->ekSize();
  const uint8_t* kemPart = h.kemFirst ? p : p + h.ecPubLen;
  const uint8_t* ecPart = h.kemFirst ? p + ekLen : p;
  EVP_PKEY* peer = peerCurveKey(h, ecPart, h.ecPubLen);
  if (!peer) return false;
  EVP_PKEY_free(k.ec);
  k.ec = peer;
  k.ek.assign(kemPart, kemPart + ekLen);
  k.ecPub.assign(ecPart, ecPart + h.ecPubLen);
  k.dk.clear();
  return true;
}

template <int I>
void* kmNew(void*) {
  auto* k = new Key;
  k->h = &kHybrids[I];
  return k;
}
void kmFree(void* k) { delete static_cast<Key*>(k); }

int kmHas(const void* kd, int selection) {
  auto* k = static_cast<const Key*>(kd);
  if (!k) return 0;
  if ((selection & OSSL_KEYMGMT_SELECT_PRIVATE_KEY) && !k->hasPrivate()) return 0;
  if ((selection & OSSL_KEYMGMT_SELECT_PUBLIC_KEY) && !k->hasPublic()) return 0;
  return 1;
}

int kmGenSetParams(void* g, const OSSL_PARAM params[]) {
  auto* gc = static_cast<GenCtx*>(g);
  const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_PKEY_PARAM_GROUP_NAME);
  if (p) {
    const char* name = nullptr;
    if (!OSSL_PARAM_get_utf8_string_ptr(p, &name) || strcmp(name, gc->h->name) != 0) return 0;
  }
  return 1;
}

const OSSL_PARAM* kmGenSettable(void*, void*) {
  static const OSSL_PARAM settable[] = {
      OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, nullptr, 0),
      OSSL_PARAM_END,
  };
  return settable;
}

template <int I>
void* kmGenInit(void*, int selection, const OSSL_PARAM params[]) {
  auto* g = new GenCtx{&kHybrids[I], selection};
  if (params && !kmGenSetParams(g, params)) {
    delete g;
    return nullptr;
  }
  return g;
}

void* kmGen(void* g, OSSL_CALLBACK*, void*) {
  auto* gc = static_cast<GenCtx*>(g);
  auto* k = new Key;
  k->h = gc->h;
  // Parameter generation (what a TLS server does before it reads the client's
  // share) gives an empty key; key-pair generation gives a fresh pair.
  if ((gc->selection & OSSL_KEYMGMT_SELECT_KEYPAIR) && !generate(*k)) {
    delete k;
    return nullptr;
  }
  return k;
}

void kmGenCleanup(void* g) { delete static_cast<GenCtx*>(g); }

int kmGetParams(void* kd, OSSL_PARAM params[]) {
  auto* k = static_cast<Key*>(kd);
  const Hybrid& h = *k->h;
  OSSL_PARAM* p;
  if ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_BITS)) && !OSSL_PARAM_set_int(p, int(8 * h.clientShareLen())))
    return 0;
  if ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_SECURITY_BITS)) && !OSSL_PARAM_set_int(p, int(h.secBits)))
    return 0;
  if ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_MAX_SIZE)) && !OSSL_PARAM_set_int(p, int(h.serverShareLen())))
    return 0;
  if ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY))) {
    if (!k->hasPublic()) return 0;
    Bytes share = h.kemFirst ? concat(k->ek, k->ecPub) : concat(k->ecPub, k->ek);
    if (!OSSL_PARAM_set_octet_string(p, share.data(), share.size())) return 0;
  }
  return 1;
}

const OSSL_PARAM* kmGettable(void*) {
  static const OSSL_PARAM gettable[] = {
      OSSL_PARAM_int(OSSL_PKEY_PARAM_BITS, nullptr),
      OSSL_PARAM_int(OSSL_PKEY_PARAM_SECURITY_BITS, nullptr),
      OSSL_PARAM_int(OSSL_PKEY_PARAM_MAX_SIZE, nullptr),
      OSSL_PARAM_octet_string(OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0),
      OSSL_PARAM_END,
  };
  return gettable;
}

int kmSetParams(void* kd, const OSSL_PARAM params[]) {
  auto* k = static_cast<Key*>(kd);
  const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY);
  if (!p) return 1;
  const void* data = nullptr;
  size_t len = 0;
  if (!OSSL_PARAM_get_octet_string_ptr(p, &data, &len)) return 0;
  return setPeerShare(*k, static_cast<const uint8_t*>(data), len) ? 1 : 0;
}

const OSSL_PARAM* kmSettable(void*) {
  static const OSSL_PARAM settable[] = {
      OSSL_PARAM_octet_string(OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0),
      OSSL_PARAM_END,
  };
  return settable;
}

#define FN(f) reinterpret_cast<void (*)(void)>(f)

template <int I>
const OSSL_DISPATCH* keymgmtDispatch() {
  static const OSSL_DISPATCH d[] = {
      {OSSL_FUNC_KEYMGMT_NEW, FN(kmNew<I>)},
      {OSSL_FUNC_KEYMGMT_FREE, FN(kmFree)},
      {OSSL_FUNC_KEYMGMT_HAS, FN(kmHas)},
      {OSSL_FUNC_KEYMGMT_GEN_INIT, FN(kmGenInit<I>)},
      {OSSL_FUNC_KEYMGMT_GEN_SET_PARAMS, FN(kmGenSetParams)},
      {OSSL_FUNC_KEYMGMT_GEN_SETTABLE_PARAMS, FN(kmGenSettable)},
      {OSSL_FUNC_KEYMGMT_GEN, FN(kmGen)},
      {OSSL_FUNC_KEYMGMT_GEN_CLEANUP, FN(kmGenCleanup)},
      {OSSL_FUNC_KEYMGMT_GET_PARAMS, FN(kmGetParams)},
      {OSSL_FUNC_KEYMGMT_GETTABLE_PARAMS, FN(kmGettable)},
      {OSSL_FUNC_KEYMGMT_SET_PARAMS, FN(kmSetParams)},
      {OSSL_FUNC_KEYMGMT_SETTABLE_PARAMS, FN(kmSettable)},
      {0, nullptr},
  };
  return d;
}

// ---- KEM ----

struct KemCtx {
  Key* key = nullptr;
};

void* kemNew(void*) { return new KemCtx; }
void kemFree(void* c) { delete static_cast<KemCtx*>(c); }

int kemEncapsInit(void* c, void* key, const OSSL_PARAM*) {
  auto* k = static_cast<Key*>(key);
  if (!k || !k->hasPublic()) return 0;
  static_cast<KemCtx*>(c)->key = k;
  return 1;
}

int kemDecapsInit(void* c, void* key, const OSSL_PARAM*) {
  auto* k = static_cast<Key*>(key);
  if (!k || !k->hasPrivate()) return 0;
  static_cast<KemCtx*>(c)->key = k;
  return 1;
}

// The server side: encapsulate to the client's ML-KEM key and answer its
// curve share with a fresh ephemeral key.
int kemEncaps(void* c, unsigned char* out, size_t* outlen, unsigned char* secret, size_t* secretlen) {
  Key* k = static_cast<KemCtx*>(c)->key;
  if (!k) return 0;
  const Hybrid& h = *k->h;
  if (!out) {
    *outlen = h.serverShareLen();
    if (secretlen) *secretlen = h.secretLen();
    return 1;
  }
  if (!secret || *outlen < h.serverShareLen() || (secretlen && *secretlen < h.secretLen())) return 0;
  auto enc = mlkem::encaps(*h.kem, k->ek);
  if (!enc.ok()) return 0;
  EVP_PKEY* eph = newCurveKey(h);
  if (!eph) return 0;
  Bytes ephPub = encodedPublic(eph);
  uint8_t ecSecret[48];
  bool ok = ephPub.size() == h.ecPubLen && derive(eph, k->ec, ecSecret, h.ecSecretLen());
  EVP_PKEY_free(eph);
  if (ok) {
    const Bytes& ct = enc.value.ciphertext;
    const Bytes& ks = enc.value.secret;
    if (h.kemFirst) {
      memcpy(out, ct.data(), ct.size());
      memcpy(out + ct.size(), ephPub.data(), ephPub.size());
      memcpy(secret, ks.data(), ks.size());
      memcpy(secret + ks.size(), ecSecret, h.ecSecretLen());
    } else {
      memcpy(out, ephPub.data(), ephPub.size());
      memcpy(out + ephPub.size(), ct.data(), ct.size());
      memcpy(secret, ecSecret, h.ecSecretLen());
      memcpy(secret + h.ecSecretLen(), ks.data(), ks.size());
    }
    *outlen = h.serverShareLen();
    if (secretlen) *secretlen = h.secretLen();
  }
  OPENSSL_cleanse(ecSecret, sizeof ecSecret);
  OPENSSL_cleanse(enc.value.secret.data(), enc.value.secret.size());
  return ok ? 1 : 0;
}

// The client side: the server's share is a ciphertext plus a curve point.
int kemDecaps(void* c, unsigned char* out, size_t* outlen, const unsigned char* in, size_t inlen) {
  Key* k = static_cast<KemCtx*>(c)->key;
  if (!k) return 0;
  const Hybrid& h = *k->h;
  if (!out) {
    *outlen = h.secretLen();
    return 1;
  }
  if (*outlen < h.secretLen() || inlen != h.serverShareLen()) return 0;
  size_t ctLen = h.kem->ctSize();
  const uint8_t* ctPart = h.kemFirst ? in : in + h.ecPubLen;
  const uint8_t* ecPart = h.kemFirst ? in + ctLen : in;
  auto ks = mlkem::decaps(*h.kem, k->dk, mlkem::ByteView(ctPart, ctLen));
  if (!ks.ok()) return 0;
  EVP_PKEY* peer = peerCurveKey(h, ecPart, h.ecPubLen);
  uint8_t ecSecret[48];
  bool ok = peer && derive(k->ec, peer, ecSecret, h.ecSecretLen());
  EVP_PKEY_free(peer);
  if (ok) {
    if (h.kemFirst) {
      memcpy(out, ks.value.data(), ks.value.size());
      memcpy(out + ks.value.size(), ecSecret, h.ecSecretLen());
    } else {
      memcpy(out, ecSecret, h.ecSecretLen());
      memcpy(out + h.ecSecretLen(), ks.value.data(), ks.value.size());
    }
    *outlen = h.secretLen();
  }
  OPENSSL_cleanse(ecSecret, sizeof ecSecret);
  OPENSSL_cleanse(ks.value.data(), ks.value.size());
  return ok ? 1 : 0;
}

const OSSL_DISPATCH kKemDispatch[] = {
    {OSSL_FUNC_KEM_NEWCTX, FN(kemNew)},
    {OSSL_FUNC_KEM_FREECTX, FN(kemFree)},
    {OSSL_FUNC_KEM_ENCAPSULATE_INIT, FN(kemEncapsInit)},
    {OSSL_FUNC_KEM_ENCAPSULATE, FN(kemEncaps)},
    {OSSL_FUNC_KEM_DECAPSULATE_INIT, FN(kemDecapsInit)},
    {OSSL_FUNC_KEM_DECAPSULATE, FN(kemDecaps)},
    {0, nullptr},
};

// ---- provider ----

const OSSL_ALGORITHM* queryOperation(void*, int operation, int* noCache) {
  static const OSSL_ALGORITHM keymgmt[] = {
      {kHybrids[0].name, kProperties, keymgmtDispatch<0>(), "X25519 + ML-KEM-768 hybrid"},
      {kHybrids[1].name, kProperties, keymgmtDispatch<1>(), "P-256 + ML-KEM-768 hybrid"},
      {kHybrids[2].name, kProperties, keymgmtDispatch<2>(), "P-384 + ML-KEM-1024 hybrid"},
      {nullptr, nullptr, nullptr, nullptr},
  };
  static const OSSL_ALGORITHM kem[] = {
      {kHybrids[0].name, kProperties, kKemDispatch, nullptr},
      {kHybrids[1].name, kProperties, kKemDispatch, nullptr},
      {kHybrids[2].name, kProperties, kKemDispatch, nullptr},
      {nullptr, nullptr, nullptr, nullptr},
  };
  *noCache = 0;
  if (operation == OSSL_OP_KEYMGMT) return keymgmt;
  if (operation == OSSL_OP_KEM) return kem;
  return nullptr;
}

// OpenSSL's TLS code rejects the whole library context when any field is missing.
int getCapabilities(void*, const char* capability, OSSL_CALLBACK* cb, void* arg) {
  if (strcmp(capability, "TLS-GROUP") != 0) return 0;
  for (const Hybrid& h : kHybrids) {
    unsigned id = h.id, secBits = h.secBits, isKem = 1;
    int minTls = TLS1_3_VERSION, maxTls = 0, minDtls = -1, maxDtls = -1;
    OSSL_PARAM params[] = {
        OSSL_PARAM_utf8_string(OSSL_CAPABILITY_TLS_GROUP_NAME, const_cast<char*>(h.name), strlen(h.name)),
        OSSL_PARAM_utf8_string(OSSL_CAPABILITY_TLS_GROUP_NAME_INTERNAL, const_cast<char*>(h.name), strlen(h.name)),
        OSSL_PARAM_uint(OSSL_CAPABILITY_TLS_GROUP_ID, &id),
        OSSL_PARAM_utf8_string(OSSL_CAPABILITY_TLS_GROUP_ALG, const_cast<char*>(h.name), strlen(h.name)),
        OSSL_PARAM_uint(OSSL_CAPABILITY_TLS_GROUP_SECURITY_BITS, &secBits),
        OSSL_PARAM_int(OSSL_CAPABILITY_TLS_GROUP_MIN_TLS, &minTls),
        OSSL_PARAM_int(OSSL_CAPABILITY_TLS_GROUP_MAX_TLS, &maxTls),
        OSSL_PARAM_int(OSSL_CAPABILITY_TLS_GROUP_MIN_DTLS, &minDtls),
        OSSL_PARAM_int(OSSL_CAPABILITY_TLS_GROUP_MAX_DTLS, &maxDtls),
        OSSL_PARAM_uint(OSSL_CAPABILITY_TLS_GROUP_IS_KEM, &isKem),
        OSSL_PARAM_END,
    };
    if (!cb(params, arg)) return 0;
  }
  return 1;
}

void teardown(void*) {}

int providerInit(const OSSL_CORE_HANDLE*, const OSSL_DISPATCH*, const OSSL_DISPATCH** out, void** provctx) {
  static const OSSL_DISPATCH dispatch[] = {
      {OSSL_FUNC_PROVIDER_TEARDOWN, FN(teardown)},
      {OSSL_FUNC_PROVIDER_QUERY_OPERATION, FN(queryOperation)},
      {OSSL_FUNC_PROVIDER_GET_CAPABILITIES, FN(getCapabilities)},
      {0, nullptr},
  };
  *out = dispatch;
  *provctx = nullptr;
  return 1;
}

#undef FN

}  // namespace

bool libraryHasHybridGroups() { return OpenSSL_version_num() >= 0x30500000L; }

OSSL_PROVIDER* loadHybridProvider(OSSL_LIB_CTX* libctx) {
  if (!OSSL_PROVIDER_add_builtin(libctx, kProviderName, providerInit)) return nullptr;
  return OSSL_PROVIDER_load(libctx, kProviderName);
}

}  // namespace tessaro::tls
