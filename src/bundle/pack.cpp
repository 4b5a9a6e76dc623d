#include "bundle/pack.h"

#include <openssl/evp.h>
#include <zlib.h>

#include "json/writer.h"
#include "x509/pem.h"

namespace tessaro {

std::string bundleDocument(const std::string& version, const DataFiles& files) {
  json::Value f = json::Value::object();
  for (const auto& [name, content] : files) f.set(name, json::Value::string(content));
  json::Value top = json::Value::object();
  top.set("version", json::Value::string(version));
  top.set("files", std::move(f));
  return top.dump() + "\n";
}

Result<std::string> gzipBytes(const std::string& content) {
  z_stream zs{};
  if (deflateInit2(&zs, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    return failure<std::string>("gzip: cannot start the compressor");
  std::string out(deflateBound(&zs, (uLong)content.size()) + 64, '\0');
  zs.next_in = (Bytef*)content.data();
  zs.avail_in = (uInt)content.size();
  zs.next_out = (Bytef*)out.data();
  zs.avail_out = (uInt)out.size();
  int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return failure<std::string>("gzip: compression failed");
  return Result<std::string>{std::move(out), std::nullopt};
}

Result<std::string> signatureText(const std::string& data, EVP_PKEY* key) {
  if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_ED25519) return failure<std::string>("not an Ed25519 key");
  unsigned char sig[64];
  size_t len = sizeof sig;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestSign(ctx, sig, &len, (const unsigned char*)data.data(), data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) return failure<std::string>("signing failed");
  return Result<std::string>{pem::base64Encode(ByteView(sig, len)), std::nullopt};
}

}  // namespace tessaro
