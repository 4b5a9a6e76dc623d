// Certificate parsing that keeps OpenSSL 3.0's key decoding off the hot path.
// Its d2i builds a decoder context for every certificate's public key, a
// search of every provider's decoders under the library's global locks: most
// of a batch's CPU, and what kept more threads from going faster. Here the
// certificate is parsed with the key left undecoded, and the key is decoded
// apart through a decoder context each thread builds once per key type.
#pragma once

#include <span>
#include <cstdint>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

namespace tessaro::keydecode {

// The certificate as d2i_X509 reads it, but for its public key, which stays
// undecoded; null when the bytes are not exactly one certificate.
X509* certificateWithoutKey(std::span<const uint8_t> der);

enum class KeyDecode { Decoded, NotDecoded, Refused };
// The public key of a certificate from certificateWithoutKey, as d2i_X509
// would have decoded it; `spki` is the DER of its SubjectPublicKeyInfo.
// Refused: d2i_X509 would have failed the certificate.
KeyDecode publicKey(X509* x, std::span<const uint8_t> spki, EVP_PKEY** out);

}  // namespace tessaro::keydecode
