#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>

#include "verify/verify.h"

namespace tessaro {

namespace {

struct Method {
  const EVP_MD* md = nullptr;  // null: Ed25519, or an algorithm we never accept
  bool pss = false;
  bool ok = false;
};

// Hash per signature algorithm; MD2, MD5, DSA and unknown algorithms never verify.
Method methodFor(SigAlg alg) {
  switch (alg) {
    case SigAlg::SHA1RSA:
    case SigAlg::ECDSASHA1: return {EVP_sha1(), false, true};
    case SigAlg::SHA256RSA:
    case SigAlg::ECDSASHA256: return {EVP_sha256(), false, true};
    case SigAlg::SHA384RSA:
    case SigAlg::ECDSASHA384: return {EVP_sha384(), false, true};
    case SigAlg::SHA512RSA:
    case SigAlg::ECDSASHA512: return {EVP_sha512(), false, true};
    case SigAlg::SHA256RSAPSS: return {EVP_sha256(), true, true};
    case SigAlg::SHA384RSAPSS: return {EVP_sha384(), true, true};
    case SigAlg::SHA512RSAPSS: return {EVP_sha512(), true, true};
    case SigAlg::Ed25519: return {nullptr, false, true};
    default: return {};
  }
}

struct MDCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

bool checkSig(const Certificate& child, const Certificate& issuer) {
  Method m = methodFor(child.sigAlg());
  EVP_PKEY* key = issuer.publicKey();
  if (!m.ok || !key) return false;
  bool ed = child.sigAlg() == SigAlg::Ed25519;
  if (ed != (issuer.keyType() == KeyType::Ed25519)) return false;
  if (!ed && issuer.keyType() != KeyType::RSA && issuer.keyType() != KeyType::ECDSA) return false;

  std::unique_ptr<EVP_MD_CTX, MDCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx) return false;
  EVP_PKEY_CTX* pctx = nullptr;  // owned by ctx
  if (EVP_DigestVerifyInit(ctx.get(), &pctx, ed ? nullptr : m.md, nullptr, key) != 1) {
    ERR_clear_error();
    return false;
  }
  if (issuer.keyType() == KeyType::RSA) {
    if (m.pss) {
      if (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1 ||
          EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, EVP_MD_get_size(m.md)) != 1 ||
          EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, m.md) != 1)
        return false;
    } else if (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1) {
      return false;
    }
  }
  ByteView tbs = child.tbs(), sig = child.signature();
  bool good = EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), tbs.data(), tbs.size()) == 1;
  // A failed verification is an answer here, not an error for whoever reads the queue next.
  if (!good) ERR_clear_error();
  return good;
}

bool isCATarget(const Cert& c, SignatureMemo* memo) {
  if (c->isCA()) return true;
  return !c->hasBasicConstraints() && c->selfIssued() && checkSigCached(c, c, memo);
}

}  // namespace tessaro
