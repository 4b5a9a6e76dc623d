#include "mlkem/mlkem.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstring>

namespace tessaro::mlkem {

namespace {

constexpr uint32_t Q = 3329;
constexpr int kMaxK = 4;

using Poly = std::array<uint16_t, 256>;
using PolyVec = std::array<Poly, kMaxK>;

// Field arithmetic without data-dependent branches: inputs below 2^32, results in [0, q).
inline uint16_t csubq(uint32_t r) {  // r < 2q
  uint32_t t = r - Q;
  uint32_t mask = 0u - (t >> 31);  // all ones when r < q
  return uint16_t(t + (Q & mask));
}
inline uint16_t reduce(uint32_t x) {
  uint32_t t = uint32_t((uint64_t(x) * 1290167u) >> 32);  // floor(2^32/q): t is floor(x/q) or one less
  return csubq(x - t * Q);
}
inline uint16_t mul(uint16_t a, uint16_t b) { return reduce(uint32_t(a) * b); }
inline uint16_t add(uint16_t a, uint16_t b) { return csubq(uint32_t(a) + b); }
inline uint16_t sub(uint16_t a, uint16_t b) { return csubq(uint32_t(a) + Q - b); }

constexpr uint32_t powMod(uint32_t b, uint32_t e) {
  uint32_t r = 1;
  for (; e; e >>= 1, b = b * b % Q)
    if (e & 1) r = r * b % Q;
  return r;
}
constexpr uint32_t bitRev7(uint32_t i) {
  uint32_t r = 0;
  for (int b = 0; b < 7; b++) r |= ((i >> b) & 1) << (6 - b);
  return r;
}
struct Tables {
  uint16_t zeta[128];   // 17^BitRev7(i)
  uint16_t gamma[128];  // 17^(2*BitRev7(i)+1)
};
constexpr Tables makeTables() {
  Tables t{};
  for (uint32_t i = 0; i < 128; i++) {
    t.zeta[i] = uint16_t(powMod(17, bitRev7(i)));
    t.gamma[i] = uint16_t(powMod(17, 2 * bitRev7(i) + 1));
  }
  return t;
}
constexpr Tables kT = makeTables();

void ntt(Poly& f) {
  int i = 1;
  for (int len = 128; len >= 2; len /= 2)
    for (int start = 0; start < 256; start += 2 * len) {
      uint16_t z = kT.zeta[i++];
      for (int j = start; j < start + len; j++) {
        uint16_t t = mul(z, f[j + len]);
        f[j + len] = sub(f[j], t);
        f[j] = add(f[j], t);
      }
    }
}

void invNtt(Poly& f) {
  int i = 127;
  for (int len = 2; len <= 128; len *= 2)
    for (int start = 0; start < 256; start += 2 * len) {
      uint16_t z = kT.zeta[i--];
      for (int j = start; j < start + len; j++) {
        uint16_t t = f[j];
        f[j] = add(t, f[j + len]);
        f[j + len] = mul(z, sub(f[j + len], t));
      }
    }
  for (auto& x : f) x = mul(x, 3303);  // 128^-1 mod q
}

// acc += f * g in the NTT domain.
void mulAcc(Poly& acc, const Poly& f, const Poly& g) {
  for (int i = 0; i < 128; i++) {
    uint16_t a0 = f[2 * i], a1 = f[2 * i + 1], b0 = g[2 * i], b1 = g[2 * i + 1];
    uint16_t c0 = add(mul(a0, b0), mul(mul(a1, b1), kT.gamma[i]));
    uint16_t c1 = add(mul(a0, b1), mul(a1, b0));
    acc[2 * i] = add(acc[2 * i], c0);
    acc[2 * i + 1] = add(acc[2 * i + 1], c1);
  }
}

void addTo(Poly& a, const Poly& b) {
  for (int i = 0; i < 256; i++) a[i] = add(a[i], b[i]);
}

// The SHA-3 family, fetched once.
const EVP_MD* digest(const char* name) {
  struct Holder {
    EVP_MD* md;
    explicit Holder(const char* n) : md(EVP_MD_fetch(nullptr, n, nullptr)) {}
    ~Holder() { EVP_MD_free(md); }
  };
  static Holder sha3_256("SHA3-256"), sha3_512("SHA3-512"), shake128("SHAKE128"), shake256("SHAKE256");
  if (!strcmp(name, "SHA3-256")) return sha3_256.md;
  if (!strcmp(name, "SHA3-512")) return sha3_512.md;
  if (!strcmp(name, "SHAKE128")) return shake128.md;
  return shake256.md;
}

// Hashes the concatenation of `parts`; XOFs squeeze `outLen` bytes in one go
// (OpenSSL 3.0 cannot squeeze incrementally).
void hashParts(const char* name, std::initializer_list<ByteView> parts, uint8_t* out, size_t outLen) {
  const EVP_MD* md = digest(name);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = md && ctx && EVP_DigestInit_ex(ctx, md, nullptr);
  for (ByteView p : parts) ok = ok && EVP_DigestUpdate(ctx, p.data(), p.size());
  if (ok) ok = (EVP_MD_get_flags(md) & EVP_MD_FLAG_XOF) ? EVP_DigestFinalXOF(ctx, out, outLen)
                                                        : EVP_DigestFinal_ex(ctx, out, nullptr);
  EVP_MD_CTX_free(ctx);
  if (!ok) abort();  // the default provider always has SHA-3; continuing would give wrong keys
}

// Algorithm 7: rejection sampling of a public matrix entry (variable time is fine here).
void sampleNtt(ByteView rho, uint8_t j, uint8_t i, Poly& a) {
  uint8_t idx[2] = {j, i};
  std::vector<uint8_t> buf;
  for (size_t len = 168 * 5;; len *= 2) {
    buf.resize(len);
    hashParts("SHAKE128", {rho, ByteView(idx, 2)}, buf.data(), len);
    int n = 0;
    for (size_t p = 0; p + 3 <= len && n < 256; p += 3) {
      uint16_t d1 = uint16_t(buf[p] | ((buf[p + 1] & 0x0F) << 8));
      uint16_t d2 = uint16_t((buf[p + 1] >> 4) | (buf[p + 2] << 4));
      if (d1 < Q) a[n++] = d1;
      if (d2 < Q && n < 256) a[n++] = d2;
    }
    if (n == 256) return;
  }
}

// Algorithm 8 on PRF_eta(s, n).
void sampleCbd(ByteView s, uint8_t n, int eta, Poly& f) {
  uint8_t buf[64 * 3];
  hashParts("SHAKE256", {s, ByteView(&n, 1)}, buf, size_t(64 * eta));
  auto bit = [&](int k) { return uint32_t((buf[k >> 3] >> (k & 7)) & 1); };
  for (int i = 0; i < 256; i++) {
    uint32_t x = 0, y = 0;
    for (int j = 0; j < eta; j++) {
      x += bit(2 * i * eta + j);
      y += bit(2 * i * eta + eta + j);
    }
    f[i] = sub(uint16_t(x), uint16_t(y));
  }
  OPENSSL_cleanse(buf, sizeof buf);
}

void encodePoly(const Poly& f, int d, uint8_t* out) {
  uint32_t acc = 0;
  int bits = 0;
  size_t o = 0;
  for (int i = 0; i < 256; i++) {
    acc |= uint32_t(f[i]) << bits;
    bits += d;
    while (bits >= 8) {
      out[o++] = uint8_t(acc);
      acc >>= 8;
      bits -= 8;
    }
  }
}

void decodePoly(const uint8_t* in, int d, Poly& f) {
  uint32_t acc = 0;
  int bits = 0;
  size_t o = 0;
  for (int i = 0; i < 256; i++) {
    while (bits < d) {
      acc |= uint32_t(in[o++]) << bits;
      bits += 8;
    }
    f[i] = uint16_t(acc & ((1u << d) - 1));
    acc >>= d;
    bits -= d;
  }
  if (d == 12)
    for (auto& x : f) x = csubq(x);
}

void compressPoly(Poly& f, int d) {
  for (auto& x : f) x = compress(x, d);
}
void decompressPoly(Poly& f, int d) {
  for (auto& x : f) x = decompress(x, d);
}

struct Matrix {
  Poly a[kMaxK][kMaxK];
};

void expandA(const Params& p, ByteView rho, Matrix& m) {
  for (int i = 0; i < p.k; i++)
    for (int j = 0; j < p.k; j++) sampleNtt(rho, uint8_t(j), uint8_t(i), m.a[i][j]);
}

// Algorithm 14.
Bytes pkeEncrypt(const Params& p, ByteView ek, ByteView msg, ByteView r) {
  const int k = p.k;
  PolyVec t{}, y{}, e1{}, u{};
  Poly e2{}, v{}, mu{};
  for (int i = 0; i < k; i++) decodePoly(ek.data() + 384 * i, 12, t[i]);
  Matrix m;
  expandA(p, ek.subspan(384 * size_t(k), 32), m);
  uint8_t n = 0;
  for (int i = 0; i < k; i++) sampleCbd(r, n++, p.eta1, y[i]);
  for (int i = 0; i < k; i++) sampleCbd(r, n++, p.eta2, e1[i]);
  sampleCbd(r, n++, p.eta2, e2);
  for (int i = 0; i < k; i++) ntt(y[i]);
  for (int i = 0; i < k; i++) {
    for (int j = 0; j < k; j++) mulAcc(u[i], m.a[j][i], y[j]);
    invNtt(u[i]);
    addTo(u[i], e1[i]);
  }
  for (int i = 0; i < k; i++) mulAcc(v, t[i], y[i]);
  invNtt(v);
  decodePoly(msg.data(), 1, mu);
  decompressPoly(mu, 1);
  addTo(v, e2);
  addTo(v, mu);

  Bytes c(p.ctSize());
  for (int i = 0; i < k; i++) {
    compressPoly(u[i], p.du);
    encodePoly(u[i], p.du, c.data() + 32 * size_t(p.du) * i);
  }
  compressPoly(v, p.dv);
  encodePoly(v, p.dv, c.data() + 32 * size_t(p.du) * k);
  OPENSSL_cleanse(y.data(), sizeof y);
  OPENSSL_cleanse(e1.data(), sizeof e1);
  OPENSSL_cleanse(e2.data(), sizeof e2);
  OPENSSL_cleanse(mu.data(), sizeof mu);
  return c;
}

// Algorithm 15.
void pkeDecrypt(const Params& p, ByteView dkPke, ByteView c, uint8_t msg[32]) {
  const int k = p.k;
  PolyVec u{}, s{};
  Poly v{}, w{};
  for (int i = 0; i < k; i++) {
    decodePoly(c.data() + 32 * size_t(p.du) * i, p.du, u[i]);
    decompressPoly(u[i], p.du);
    ntt(u[i]);
  }
  decodePoly(c.data() + 32 * size_t(p.du) * k, p.dv, v);
  decompressPoly(v, p.dv);
  for (int i = 0; i < k; i++) decodePoly(dkPke.data() + 384 * i, 12, s[i]);
  for (int i = 0; i < k; i++) mulAcc(w, s[i], u[i]);
  invNtt(w);
  for (int i = 0; i < 256; i++) w[i] = sub(v[i], w[i]);
  compressPoly(w, 1);
  memset(msg, 0, 32);
  encodePoly(w, 1, msg);
  OPENSSL_cleanse(s.data(), sizeof s);
  OPENSSL_cleanse(w.data(), sizeof w);
}

bool modulusCheck(const Params& p, ByteView ek) {
  uint8_t again[384];
  for (int i = 0; i < p.k; i++) {
    Poly f;
    decodePoly(ek.data() + 384 * i, 12, f);
    encodePoly(f, 12, again);
    if (memcmp(again, ek.data() + 384 * i, 384) != 0) return false;
  }
  return true;
}

}  // namespace

uint16_t compress(uint16_t x, int d) {
  // round(2^d * x / q) as floor((2^d * x + 1664) / q); the quotient comes from a
  // multiplication by ceil(2^40 / q), exact for numerators below 2^23.
  uint64_t n = (uint64_t(x) << d) + 1664;
  return uint16_t(((n * 330282857u) >> 40) & ((1u << d) - 1));
}

uint16_t decompress(uint16_t y, int d) { return uint16_t((uint32_t(y) * Q + (1u << (d - 1))) >> d); }

KeyPair keyGenInternal(const Params& p, ByteView d, ByteView z) {
  const int k = p.k;
  uint8_t kByte = uint8_t(k);
  uint8_t g[64];
  hashParts("SHA3-512", {d, ByteView(&kByte, 1)}, g, 64);
  ByteView rho(g, 32), sigma(g + 32, 32);
  Matrix m;
  expandA(p, rho, m);
  PolyVec s{}, e{}, t{};
  uint8_t n = 0;
  for (int i = 0; i < k; i++) sampleCbd(sigma, n++, p.eta1, s[i]);
  for (int i = 0; i < k; i++) sampleCbd(sigma, n++, p.eta1, e[i]);
  for (int i = 0; i < k; i++) {
    ntt(s[i]);
    ntt(e[i]);
  }
  for (int i = 0; i < k; i++) {
    for (int j = 0; j < k; j++) mulAcc(t[i], m.a[i][j], s[j]);
    addTo(t[i], e[i]);
  }
  KeyPair kp;
  kp.ek.resize(p.ekSize());
  for (int i = 0; i < k; i++) encodePoly(t[i], 12, kp.ek.data() + 384 * i);
  memcpy(kp.ek.data() + 384 * k, rho.data(), 32);

  kp.dk.resize(p.dkSize());
  uint8_t* out = kp.dk.data();
  for (int i = 0; i < k; i++) encodePoly(s[i], 12, out + 384 * i);
  out += 384 * k;
  memcpy(out, kp.ek.data(), kp.ek.size());
  out += kp.ek.size();
  hashParts("SHA3-256", {kp.ek}, out, 32);
  memcpy(out + 32, z.data(), 32);
  OPENSSL_cleanse(g, sizeof g);
  OPENSSL_cleanse(s.data(), sizeof s);
  OPENSSL_cleanse(e.data(), sizeof e);
  return kp;
}

Result<Encapsulation> encapsInternal(const Params& p, ByteView ek, ByteView m) {
  if (ek.size() != p.ekSize()) return failure<Encapsulation>("ML-KEM: encapsulation key has the wrong length");
  if (!modulusCheck(p, ek)) return failure<Encapsulation>("ML-KEM: encapsulation key is not reduced");
  if (m.size() != 32) return failure<Encapsulation>("ML-KEM: message must be 32 bytes");
  uint8_t h[32], g[64];
  hashParts("SHA3-256", {ek}, h, 32);
  hashParts("SHA3-512", {m, ByteView(h, 32)}, g, 64);
  Result<Encapsulation> r;
  r.value.ciphertext = pkeEncrypt(p, ek, m, ByteView(g + 32, 32));
  r.value.secret.assign(g, g + 32);
  OPENSSL_cleanse(g, sizeof g);
  return r;
}

Result<Bytes> decaps(const Params& p, ByteView dk, ByteView ct) {
  const size_t k = size_t(p.k);
  if (ct.size() != p.ctSize()) return failure<Bytes>("ML-KEM: ciphertext has the wrong length");
  if (dk.size() != p.dkSize()) return failure<Bytes>("ML-KEM: decapsulation key has the wrong length");
  ByteView dkPke = dk.subspan(0, 384 * k);
  ByteView ekPke = dk.subspan(384 * k, 384 * k + 32);
  ByteView h = dk.subspan(768 * k + 32, 32);
  ByteView z = dk.subspan(768 * k + 64, 32);
  uint8_t hCheck[32];
  hashParts("SHA3-256", {ekPke}, hCheck, 32);
  if (memcmp(hCheck, h.data(), 32) != 0) return failure<Bytes>("ML-KEM: decapsulation key fails its hash check");

  uint8_t msg[32], g[64], rejected[32];
  pkeDecrypt(p, dkPke, ct, msg);
  hashParts("SHA3-512", {ByteView(msg, 32), h}, g, 64);
  hashParts("SHAKE256", {z, ct}, rejected, 32);
  Bytes again = pkeEncrypt(p, ekPke, ByteView(msg, 32), ByteView(g + 32, 32));
  // Constant-time choice between the real and the implicit-rejection secret.
  uint8_t differ = uint8_t(CRYPTO_memcmp(again.data(), ct.data(), ct.size()) != 0);
  uint8_t mask = uint8_t(0 - differ);
  Result<Bytes> r;
  r.value.resize(32);
  for (int i = 0; i < 32; i++) r.value[i] = uint8_t((g[i] & ~mask) | (rejected[i] & mask));
  OPENSSL_cleanse(msg, sizeof msg);
  OPENSSL_cleanse(g, sizeof g);
  OPENSSL_cleanse(rejected, sizeof rejected);
  return r;
}

Result<KeyPair> keyGen(const Params& p) {
  uint8_t seed[64];
  if (RAND_priv_bytes(seed, sizeof seed) != 1) return failure<KeyPair>("ML-KEM: no randomness");
  Result<KeyPair> r;
  r.value = keyGenInternal(p, ByteView(seed, 32), ByteView(seed + 32, 32));
  OPENSSL_cleanse(seed, sizeof seed);
  return r;
}

Result<Encapsulation> encaps(const Params& p, ByteView ek) {
  uint8_t m[32];
  if (RAND_priv_bytes(m, sizeof m) != 1) return failure<Encapsulation>("ML-KEM: no randomness");
  auto r = encapsInternal(p, ek, ByteView(m, 32));
  OPENSSL_cleanse(m, sizeof m);
  return r;
}

}  // namespace tessaro::mlkem
