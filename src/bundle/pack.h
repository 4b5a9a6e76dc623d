// The maker's side of the root bundle: the JSON document, its gzip stream and
// the detached Ed25519 signature text. The program itself only reads bundles;
// the bundle tool and the tests write them with these.
#pragma once

#include <string>

#include "common/result.h"
#include "store/store.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace tessaro {

// {"version": ..., "files": {name: content, ...}} as JSON text.
std::string bundleDocument(const std::string& version, const DataFiles& files);
// A gzip stream without file name or time, so equal input gives equal bytes.
Result<std::string> gzipBytes(const std::string& content);
// Standard base64 of the Ed25519 signature over `data` (no line end).
Result<std::string> signatureText(const std::string& data, EVP_PKEY* privateKey);

}  // namespace tessaro
