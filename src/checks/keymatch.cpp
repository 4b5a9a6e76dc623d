#include "checks/keymatch.h"


#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "common/files.h"
#include "common/textfile.h"
#include "platform/files.h"
#include "x509/pem.h"

namespace tessaro {

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Key material is wiped from memory as soon as the comparison is done.
struct Wiped {
  std::string text;
  // The whole buffer: a dropped byte order mark leaves the text's last bytes past its end.
  ~Wiped() {
    text.resize(text.capacity());
    OPENSSL_cleanse(text.data(), text.size());
  }
};

// PKCS#8 first (any key type the library knows), then PKCS#1, then SEC 1.
Pkey decodeKey(const Bytes& der) {
  const unsigned char* p = der.data();
  if (PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, (long)der.size())) {
    Pkey k(EVP_PKCS82PKEY(info));
    PKCS8_PRIV_KEY_INFO_free(info);
    if (k) return k;
  }
  for (int type : {EVP_PKEY_RSA, EVP_PKEY_EC}) {
    p = der.data();
    if (EVP_PKEY* k = d2i_PrivateKey(type, nullptr, &p, (long)der.size())) return Pkey(k);
  }
  return nullptr;
}

Bytes stripZeros(const Bytes& b) {
  size_t i = 0;
  while (i < b.size() && b[i] == 0) i++;
  return Bytes(b.begin() + (long)i, b.end());
}

Bytes bnParam(EVP_PKEY* k, const char* name) {
  BIGNUM* bn = nullptr;
  if (!EVP_PKEY_get_bn_param(k, name, &bn)) return {};
  Bytes out((size_t)BN_num_bytes(bn));
  BN_bn2bin(bn, out.data());
  BN_free(bn);
  return out;
}

std::string curveName(EVP_PKEY* k) {
  char group[80] = {0};
  size_t len = 0;
  if (!EVP_PKEY_get_utf8_string_param(k, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &len)) return "";
  std::string g(group, len);
  if (g == "prime256v1") return "P-256";
  if (g == "secp384r1") return "P-384";
  if (g == "secp521r1") return "P-521";
  if (g == "secp224r1") return "P-224";
  return g;
}

Result<bool> compare(EVP_PKEY* key, const Certificate& leaf) {
  auto yes = [](bool v) { return Result<bool>{v, std::nullopt}; };
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA: {
      if (leaf.keyType() != KeyType::RSA) return yes(false);
      return yes(stripZeros(bnParam(key, OSSL_PKEY_PARAM_RSA_N)) == stripZeros(leaf.rsaModulus()) &&
                 stripZeros(bnParam(key, OSSL_PKEY_PARAM_RSA_E)) == stripZeros(leaf.rsaExponent()));
    }
    case EVP_PKEY_EC: {
      if (leaf.keyType() != KeyType::ECDSA) return yes(false);
      if (curveName(key) != leaf.ecCurve()) return yes(false);
      const Bytes& point = leaf.ecPoint();
      size_t field = (size_t)(EVP_PKEY_get_bits(key) + 7) / 8;
      if (point.size() != 1 + 2 * field) return yes(false);
      Bytes x = bnParam(key, OSSL_PKEY_PARAM_EC_PUB_X), y = bnParam(key, OSSL_PKEY_PARAM_EC_PUB_Y);
      Bytes px(point.begin() + 1, point.begin() + 1 + (long)field), py(point.begin() + 1 + (long)field, point.end());
      return yes(!x.empty() && !y.empty() && stripZeros(x) == stripZeros(px) && stripZeros(y) == stripZeros(py));
    }
    case EVP_PKEY_ED25519: {
      if (leaf.keyType() != KeyType::Ed25519) return yes(false);
      unsigned char pub[32];
      size_t len = sizeof pub;
      if (!EVP_PKEY_get_raw_public_key(key, pub, &len) || len != 32 || leaf.ed25519Key().size() != 32)
        return yes(false);
      return yes(CRYPTO_memcmp(pub, leaf.ed25519Key().data(), 32) == 0);
    }
    default:
      return failure<bool>("unsupported key type");
  }
}

}  // namespace

Result<bool> keyMatches(const Certificate& leaf, const std::string& path) {
  Wiped file;
  {
    std::ifstream f(platform::fsPath(path), std::ios::binary);
    if (!f) return failure<bool>("open " + path + ": " + std::strerror(errno));
    std::ostringstream ss;
    ss << f.rdbuf();
    if (f.bad()) return failure<bool>("read " + path + ": " + std::strerror(errno));
    file.text = ss.str();
  }
  if (platform::isDirectory(path)) return failure<bool>("read " + path + ": " + std::strerror(EISDIR));
  if (dropByteOrderMark(file.text) == TextStart::UTF16)
    return failure<bool>(path + ": " + utf16Refusal("the key file"));
  ByteView rest((const uint8_t*)file.text.data(), file.text.size());
  Pkey key;
  while (auto block = pem::next(rest)) {
    if (block->type.find("ENCRYPTED") != std::string::npos || block->headers.count("Proc-Type")) {
      OPENSSL_cleanse(block->bytes.data(), block->bytes.size());
      return failure<bool>("the key is encrypted: export it without a passphrase for this check");
    }
    key = decodeKey(block->bytes);
    OPENSSL_cleanse(block->bytes.data(), block->bytes.size());
    if (key) break;
  }
  if (!key) return failure<bool>("no private key found (PEM: PKCS#8, PKCS#1 or EC)");
  return compare(key.get(), leaf);
}

Error writeFix(const Analysis& a, const std::string& path) {
  if (a.Chains.empty() || a.Chains.front().certs.empty()) return "no trusted chain found to write";
  std::string text;
  for (const Cert& c : a.Chains.front().certs)
    if (c) text += toPEM(*c);
  return writeWholeFile(path, text, 0644);
}

Error writeSentChain(const Analysis& a, const std::string& path) {
  std::string text;
  for (const Cert& c : a.sentChain)
    if (c) text += toPEM(*c);
  return writeWholeFile(path, text, 0644);
}

}  // namespace tessaro
