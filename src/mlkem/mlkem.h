// ML-KEM (FIPS 203): key generation, encapsulation and decapsulation for the
// three parameter sets. Written here because OpenSSL 3.0 has no ML-KEM; only
// the SHA-3 family comes from OpenSSL. Operations on secret data run in time
// independent of the secret values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"

namespace tessaro::mlkem {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

struct Params {
  const char* name;
  int k, eta1, eta2, du, dv;
  size_t ekSize() const { return 384 * size_t(k) + 32; }
  size_t dkSize() const { return 768 * size_t(k) + 96; }
  size_t ctSize() const { return 32 * size_t(du * k + dv); }
};

inline constexpr Params kMLKEM512{"ML-KEM-512", 2, 3, 2, 10, 4};
inline constexpr Params kMLKEM768{"ML-KEM-768", 3, 2, 2, 10, 4};
inline constexpr Params kMLKEM1024{"ML-KEM-1024", 4, 2, 2, 11, 5};

inline constexpr size_t kSeedSize = 32;
inline constexpr size_t kSharedSecretSize = 32;

struct KeyPair {
  Bytes ek;  // encapsulation key (public)
  Bytes dk;  // decapsulation key (secret)
};

struct Encapsulation {
  Bytes ciphertext;
  Bytes secret;  // 32 bytes
};

// The deterministic algorithms (ML-KEM.KeyGen_internal and friends).
KeyPair keyGenInternal(const Params& p, ByteView d, ByteView z);
// Fails when the key has the wrong length or fails the modulus check.
Result<Encapsulation> encapsInternal(const Params& p, ByteView ek, ByteView m);
// Fails on wrong lengths or a key whose embedded hash does not match; a
// tampered ciphertext yields the implicit-rejection secret, not an error.
Result<Bytes> decaps(const Params& p, ByteView dk, ByteView ct);

// The same with fresh randomness from the operating system's generator.
Result<KeyPair> keyGen(const Params& p);
Result<Encapsulation> encaps(const Params& p, ByteView ek);

// Rounding helpers, exposed so the test can check them against plain division.
uint16_t compress(uint16_t x, int d);
uint16_t decompress(uint16_t y, int d);

}  // namespace tessaro::mlkem
