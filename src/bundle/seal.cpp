#include "bundle/seal.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "common/strings.h"

namespace tessaro::seal {

std::string newKey() {
  std::string key(kKeySize, '\0');
  if (RAND_bytes((unsigned char*)key.data(), int(key.size())) != 1) return "";
  return key;
}

std::string tagOf(const std::string& key, std::string_view image) {
  unsigned char mac[32];
  size_t len = 0;
  if (key.size() != kKeySize || !EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(),
                                           (const unsigned char*)image.data(), image.size(), mac, sizeof mac, &len))
    return "";
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < len; i++) {
    out += hex[mac[i] >> 4];
    out += hex[mac[i] & 15];
  }
  return out;
}

bool tagHolds(const std::string& key, std::string_view image, std::string_view tag) {
  std::string want = tagOf(key, image);
  std::string_view got = strings::trimView(tag);
  return !want.empty() && got.size() == want.size() && CRYPTO_memcmp(got.data(), want.data(), want.size()) == 0;
}

}  // namespace tessaro::seal
