#include "tls/tls.h"

#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>
#include "platform/net.h"
#include "tls/hybrid.h"

namespace tessaro::tls {

namespace {

struct SuiteName {
  uint16_t code;
  const char* name;
};

const SuiteName kSuites[] = {
    {0x0005, "RC4-SHA"},
    {0x000A, "DES-CBC3-SHA"},
    {0x002F, "AES128-SHA"},
    {0x0035, "AES256-SHA"},
    {0x003C, "AES128-SHA256"},
    {0x009C, "AES128-GCM-SHA256"},
    {0x009D, "AES256-GCM-SHA384"},
    {0xC007, "ECDHE-ECDSA-RC4-SHA"},
    {0xC011, "ECDHE-RSA-RC4-SHA"},
    {0xC012, "ECDHE-RSA-DES-CBC3-SHA"},
    {0xC023, "ECDHE-ECDSA-AES128-SHA256"},
    {0xC027, "ECDHE-RSA-AES128-SHA256"},
    {0xC009, "ECDHE-ECDSA-AES128-SHA"},
    {0xC00A, "ECDHE-ECDSA-AES256-SHA"},
    {0xC013, "ECDHE-RSA-AES128-SHA"},
    {0xC014, "ECDHE-RSA-AES256-SHA"},
    {0xC02B, "ECDHE-ECDSA-AES128-GCM-SHA256"},
    {0xC02C, "ECDHE-ECDSA-AES256-GCM-SHA384"},
    {0xC02F, "ECDHE-RSA-AES128-GCM-SHA256"},
    {0xC030, "ECDHE-RSA-AES256-GCM-SHA384"},
    {0xCCA8, "ECDHE-RSA-CHACHA20-POLY1305"},
    {0xCCA9, "ECDHE-ECDSA-CHACHA20-POLY1305"},
};

struct GroupName {
  uint16_t code;
  int nid;  // NID_undef for groups that only a provider brings
  const char* name;
};

const GroupName kGroups[] = {
    {kP256, NID_X9_62_prime256v1, "P-256"},
    {kP384, NID_secp384r1, "P-384"},
    {kP521, NID_secp521r1, "P-521"},
    {kX25519, NID_X25519, "X25519"},
    {30, NID_X448, "X448"},
    {256, NID_ffdhe2048, "ffdhe2048"},
    {257, NID_ffdhe3072, "ffdhe3072"},
    {258, NID_ffdhe4096, "ffdhe4096"},
    {259, NID_ffdhe6144, "ffdhe6144"},
    {260, NID_ffdhe8192, "ffdhe8192"},
    {kSecP256r1MLKEM768, NID_undef, "SecP256r1MLKEM768"},
    {kX25519MLKEM768, NID_undef, "X25519MLKEM768"},
    {kSecP384r1MLKEM1024, NID_undef, "SecP384r1MLKEM1024"},
};

bool isHybrid(uint16_t code) {
  return code == kX25519MLKEM768 || code == kSecP256r1MLKEM768 || code == kSecP384r1MLKEM1024;
}

// SSL_get_negotiated_group gives a NID for built-in groups and
// 0x01000000 | code for groups that a provider brings.
uint16_t groupCodeOf(int nid) {
  if (nid == NID_undef) return 0;
  if (nid & 0x01000000) return uint16_t(nid & 0xFFFF);
  for (const auto& g : kGroups)
    if (g.nid == nid) return g.code;
  return 0;
}

std::string opensslReason() {
  unsigned long e = ERR_peek_last_error();
  const char* r = e ? ERR_reason_error_string(e) : nullptr;
  return r ? r : "handshake failure";
}

std::string joinNames(const std::vector<std::string>& names) {
  std::string s;
  for (const auto& n : names) s += (s.empty() ? "" : ":") + n;
  return s;
}

Result<SSL_CTX*> makeContext(const Settings& st) {
  Library& lib = clientLibrary();
  SSL_CTX* ctx = SSL_CTX_new_ex(lib.ctx(), nullptr, TLS_client_method());
  if (!ctx) return failure<SSL_CTX*>("tls: cannot create a client context: " + opensslReason());
  auto fail = [&](const std::string& what) {
    SSL_CTX_free(ctx);
    return failure<SSL_CTX*>("tls: " + what);
  };
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  // No data is ever sent, so renegotiation protection buys nothing, and old
  // servers without it still show what they accept.
  SSL_CTX_set_options(ctx, SSL_OP_LEGACY_SERVER_CONNECT | SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_security_level(ctx, st.securityLevel);
  if (!SSL_CTX_set_min_proto_version(ctx, st.minVersion ? st.minVersion : TLS1_2_VERSION) ||
      !SSL_CTX_set_max_proto_version(ctx, st.maxVersion ? st.maxVersion : TLS1_3_VERSION))
    return fail("unsupported protocol version range");

  std::vector<std::string> suites;
  for (uint16_t c : st.suites.empty() ? currentSuites() : st.suites)
    if (auto n = suiteName(c); !n.empty()) suites.push_back(n);
  // Suites this OpenSSL build lacks are skipped by the library itself; the
  // call fails only when none is left, which matters only below TLS 1.3.
  if (!SSL_CTX_set_cipher_list(ctx, joinNames(suites).c_str()) &&
      (st.minVersion ? st.minVersion : TLS1_2_VERSION) < TLS1_3_VERSION)
    return fail("none of the requested cipher suites is available");
  ERR_clear_error();

  std::vector<std::string> groups;
  for (uint16_t g : st.groups.empty() ? defaultGroups() : st.groups) {
    if (isHybrid(g) && !lib.hasHybridGroups()) continue;
    if (auto n = opensslGroupName(g); !n.empty()) groups.push_back(n);
  }
  // One unknown name fails the whole list, so this is checked.
  if (groups.empty() || !SSL_CTX_set1_groups_list(ctx, joinNames(groups).c_str()))
    return fail("none of the requested key exchange groups is available");

  std::string alpn;
  for (const auto& p : st.alpn) {
    alpn.push_back(char(p.size()));
    alpn += p;
  }
  if (!alpn.empty() &&
      SSL_CTX_set_alpn_protos(ctx, reinterpret_cast<const unsigned char*>(alpn.data()), unsigned(alpn.size())) != 0)
    return fail("cannot set the ALPN offer");
  Result<SSL_CTX*> r;
  r.value = ctx;
  return r;
}

}  // namespace

const std::vector<uint16_t>& defaultGroups() {
  static const std::vector<uint16_t> g = {kX25519MLKEM768, kSecP256r1MLKEM768, kSecP384r1MLKEM1024,
                                          kX25519, kP256, kP384, kP521};
  return g;
}

const std::vector<uint16_t>& currentSuites() {
  // AEAD first, then CBC: the order a client states its preference in.
  static const std::vector<uint16_t> s = {0xC02B, 0xC02F, 0xC02C, 0xC030, 0xCCA9,
                                          0xCCA8, 0xC009, 0xC013, 0xC00A, 0xC014};
  return s;
}

const std::vector<uint16_t>& legacySuites() {
  static const std::vector<uint16_t> s = {0x0005, 0x000A, 0x002F, 0x0035, 0x003C, 0x009C,
                                          0x009D, 0xC007, 0xC011, 0xC012, 0xC023, 0xC027};
  return s;
}

std::string suiteName(uint16_t code) {
  for (const auto& s : kSuites)
    if (s.code == code) return s.name;
  return "";
}

std::string opensslGroupName(uint16_t code) {
  for (const auto& g : kGroups)
    if (g.code == code) return g.name;
  return "";
}

bool isIPAddress(const std::string& host) { return platform::isIPAddress(host); }

Library::Library(bool hybrid) {
  ctx_ = OSSL_LIB_CTX_new();
  if (!ctx_) return;
  // Providers first: SSL_CTX_new_ex reads the groups they offer.
  if (OSSL_PROVIDER* p = OSSL_PROVIDER_load(ctx_, "default")) providers_.push_back(p);
  ERR_set_mark();
  if (OSSL_PROVIDER* p = OSSL_PROVIDER_load(ctx_, "legacy")) {
    providers_.push_back(p);
    legacy_ = true;
  }
  ERR_pop_to_mark();  // a build without the legacy module only loses legacy suites
  if (hybrid) {
    if (libraryHasHybridGroups()) {
      hybrid_ = true;
    } else if (OSSL_PROVIDER* p = loadHybridProvider(ctx_)) {
      providers_.push_back(p);
      hybrid_ = true;
    }
  }
  ERR_clear_error();
}

Library::~Library() {
  for (auto it = providers_.rbegin(); it != providers_.rend(); ++it) OSSL_PROVIDER_unload(*it);
  OSSL_LIB_CTX_free(ctx_);
}

Library& clientLibrary() {
  static Library lib(true);
  return lib;
}

Conn::~Conn() { close(); }

void Conn::close() {
  if (ssl_) {
    platform::NoBrokenPipeSignal guard;
    SSL_shutdown(ssl_);  // one non-blocking attempt: a close_notify, nothing is waited for
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
  socket_.close();
  if (ctx_) {
    SSL_CTX_free(ctx_);
    ctx_ = nullptr;
  }
}

uint16_t Conn::version() const { return ssl_ ? uint16_t(SSL_version(ssl_)) : 0; }

uint16_t Conn::group() const { return ssl_ ? groupCodeOf(SSL_get_negotiated_group(ssl_)) : 0; }

std::string Conn::alpn() const {
  const unsigned char* p = nullptr;
  unsigned n = 0;
  if (ssl_) SSL_get0_alpn_selected(ssl_, &p, &n);
  return p ? std::string(reinterpret_cast<const char*>(p), n) : "";
}

Result<std::unique_ptr<Conn>> dialTLS(const std::string& host, const std::string& port, const Settings& settings,
                                      Duration timeout) {
  using R = Result<std::unique_ptr<Conn>>;
  platform::Deadline deadline = platform::deadlineAfter(timeout);
  auto sock = platform::dialTCP(host, port, deadline);
  if (!sock.ok()) return failure<std::unique_ptr<Conn>>(*sock.error);

  std::unique_ptr<Conn> c(new Conn);
  c->socket_ = std::move(sock.value);
  c->remote_ = platform::peerAddress(c->socket_);
  if (c->remote_.empty()) c->remote_ = platform::joinHostPort(host, port);
  if (Error e = startTLS(c->socket_, settings.starttls, c->remote_, deadline, timeout))
    return failure<std::unique_ptr<Conn>>(*e);
  const std::string where = "TLS handshake with " + c->remote_;

  ERR_clear_error();
  auto ctx = makeContext(settings);
  if (!ctx.ok()) return failure<std::unique_ptr<Conn>>(*ctx.error);
  c->ctx_ = ctx.value;
  c->ssl_ = SSL_new(c->ctx_);
  if (!c->ssl_ || !SSL_set_fd(c->ssl_, int(c->socket_.handle()))) return failure<std::unique_ptr<Conn>>(where + ": " + opensslReason());
  if (!settings.serverName.empty() || !isIPAddress(host)) {
    std::string sni = settings.serverName.empty() ? host : settings.serverName;
    if (!sni.empty() && sni.back() == '.') sni.pop_back();
    if (!sni.empty() && !SSL_set_tlsext_host_name(c->ssl_, sni.c_str()))
      return failure<std::unique_ptr<Conn>>(where + ": invalid server name " + sni);
  }

  {
    platform::NoBrokenPipeSignal guard;
    for (;;) {
      ERR_clear_error();
      platform::clearSocketError();
      int r = SSL_connect(c->ssl_);
      if (r == 1) break;
      int e = SSL_get_error(c->ssl_, r);
      int sysErr = platform::lastSocketError();
      if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
        std::string why;
        if (e == SSL_ERROR_SYSCALL && sysErr != 0)
          why = platform::socketErrorText(sysErr);
        else if (e == SSL_ERROR_SYSCALL || e == SSL_ERROR_ZERO_RETURN)
          why = "the server closed the connection";
        else
          why = opensslReason();
        return failure<std::unique_ptr<Conn>>(where + ": " + why);
      }
      auto what = e == SSL_ERROR_WANT_READ ? platform::Wait::Read : platform::Wait::Write;
      if (Error w = platform::waitFor(c->socket_, what, deadline)) return failure<std::unique_ptr<Conn>>(where + ": " + *w);
    }
  }

  if (STACK_OF(X509)* chain = SSL_get_peer_cert_chain(c->ssl_)) {
    for (int i = 0; i < sk_X509_num(chain); i++) {
      unsigned char* der = nullptr;
      int n = i2d_X509(sk_X509_value(chain, i), &der);
      Cert cert = n > 0 ? Certificate::parse(ByteView(der, size_t(n))) : nullptr;
      OPENSSL_free(der);
      if (!cert) return failure<std::unique_ptr<Conn>>(where + ": failed to parse certificate from server");
      c->peers_.push_back(std::move(cert));
    }
  }
  R r;
  r.value = std::move(c);
  return r;
}

}  // namespace tessaro::tls
