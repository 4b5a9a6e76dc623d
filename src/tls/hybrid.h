// A built-in OpenSSL provider that adds the post-quantum hybrid key exchange
// groups X25519MLKEM768, SecP256r1MLKEM768 and SecP384r1MLKEM1024 to a library
// context, so OpenSSL 3.0's own TLS 1.3 code can offer and use them. Libraries
// from 3.5 on have these groups natively and do not need it.
#pragma once

typedef struct ossl_lib_ctx_st OSSL_LIB_CTX;
typedef struct ossl_provider_st OSSL_PROVIDER;

namespace tessaro::tls {

// True when the linked library implements the hybrid groups itself.
bool libraryHasHybridGroups();

// Registers the provider with `libctx` and loads it; null when that fails.
// The caller unloads the handle before freeing the context.
OSSL_PROVIDER* loadHybridProvider(OSSL_LIB_CTX* libctx);

}  // namespace tessaro::tls
