#include "tls/tls.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "platform/net.h"
#include "tls/hybrid.h"

// The library must never read a configuration file of the machine's: a
// system policy (no DHE, fewer groups, no SHA-1 signatures) would change what
// the probe sees. The build leaves out the automatic loading; initOpenSSL
// closes the loads the library still asks for itself (looking up a
// signature algorithm's name, for one).
#if !defined(OPENSSL_NO_AUTOLOAD_CONFIG)
#error "OpenSSL must be built with no-autoload-config (scripts/deps)"
#endif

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

// What the handshake has seen so far, for errors that say where it stopped.
struct Observer {
  int lastType = -1;       // the last handshake message, ours or the server's
  bool lastOurs = false;
  int alert = -1;          // description of a fatal alert from the server
  bool answered = false;   // the server sent at least one record
  bool http = false;       // and that record looked like plain HTTP
  bool endAtRetry = false;  // Settings::endAtHelloRetry
  uint16_t retryGroup = 0;  // the group a HelloRetryRequest asked for
};

}  // namespace

// Read here because OpenSSL keeps it to itself.
uint16_t helloRetryGroup(const unsigned char* m, size_t len) {
  static const unsigned char kRetryRandom[32] = {
      0xCF, 0x21, 0xAD, 0x74, 0xE5, 0x9A, 0x61, 0x11, 0xBE, 0x1D, 0x8C, 0x02, 0x1E, 0x65, 0xB8, 0x91,
      0xC2, 0xA2, 0x11, 0x16, 0x7A, 0xBB, 0x8C, 0x5E, 0x07, 0x9E, 0x09, 0xE2, 0xC8, 0xA8, 0x33, 0x9C};
  // type(1) length(3) legacy_version(2) random(32) session_id(1+n) suite(2) compression(1) extensions(2+n)
  if (len < 39 || m[0] != SSL3_MT_SERVER_HELLO || memcmp(m + 6, kRetryRandom, 32) != 0) return 0;
  size_t at = 38 + 1 + m[38] + 3;
  if (at + 2 > len) return 0;
  size_t end = std::min(len, at + 2 + ((size_t(m[at]) << 8) | m[at + 1]));
  for (at += 2; at + 4 <= end;) {
    unsigned type = (unsigned(m[at]) << 8) | m[at + 1];
    size_t n = (size_t(m[at + 2]) << 8) | m[at + 3];
    at += 4;
    if (at + n > end) return 0;
    if (type == 0x0033 && n == 2) return uint16_t((m[at] << 8) | m[at + 1]);  // key_share: the selected group
    at += n;
  }
  return 0;
}

namespace {

void observe(int writeP, int, int type, const void* buf, size_t len, SSL* ssl, void* arg) {
  auto* o = static_cast<Observer*>(arg);
  auto* b = static_cast<const unsigned char*>(buf);
  if (type == SSL3_RT_HEADER && !writeP) {
    if (!o->answered && len >= 5 && memcmp(b, "HTTP/", 5) == 0) o->http = true;
    o->answered = true;
  } else if (type == SSL3_RT_HANDSHAKE && len >= 1) {
    o->lastType = b[0];
    o->lastOurs = writeP != 0;
    if (!writeP && o->endAtRetry && !o->retryGroup && (o->retryGroup = helloRetryGroup(b, len)) != 0) {
      // The second ClientHello, made next, goes nowhere: the server makes no
      // key share for it.
      if (BIO* keep = BIO_new(BIO_s_mem())) SSL_set0_wbio(ssl, keep);
    }
  } else if (type == SSL3_RT_ALERT && !writeP && len >= 2 && b[0] == SSL3_AL_FATAL) {
    o->alert = b[1];
  }
}

const char* messageName(int type) {
  switch (type) {
    case SSL3_MT_CLIENT_HELLO: return "ClientHello";
    case SSL3_MT_SERVER_HELLO: return "ServerHello";
    case SSL3_MT_NEWSESSION_TICKET: return "NewSessionTicket";
    case SSL3_MT_ENCRYPTED_EXTENSIONS: return "EncryptedExtensions";
    case SSL3_MT_CERTIFICATE: return "Certificate";
    case SSL3_MT_SERVER_KEY_EXCHANGE: return "ServerKeyExchange";
    case SSL3_MT_CERTIFICATE_REQUEST: return "CertificateRequest";
    case SSL3_MT_SERVER_DONE: return "ServerHelloDone";
    case SSL3_MT_CERTIFICATE_VERIFY: return "CertificateVerify";
    case SSL3_MT_CLIENT_KEY_EXCHANGE: return "ClientKeyExchange";
    case SSL3_MT_FINISHED: return "Finished";
    case SSL3_MT_CERTIFICATE_STATUS: return "CertificateStatus";
  }
  return "handshake message";
}

std::string stepText(const Observer& o) {
  if (o.lastType < 0) return "before any handshake message";
  return std::string(o.lastOurs ? "in answer to our " : "after its ") + messageName(o.lastType);
}

// One client context for every connection: making a context fetches every
// algorithm of the library again, slow and contended when many handshakes
// run at once. Everything a probe varies is set per connection.
SSL_CTX* sharedContext() {
  static SSL_CTX* ctx = [] {
    SSL_CTX* c = SSL_CTX_new_ex(clientLibrary().ctx(), nullptr, TLS_client_method());
    if (!c) return c;
    SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);
    // No data is ever sent, so renegotiation protection buys nothing, and old
    // servers without it still show what they accept.
    SSL_CTX_set_options(c, SSL_OP_LEGACY_SERVER_CONNECT | SSL_OP_NO_RENEGOTIATION);
    return c;
  }();
  return ctx;
}

Error configure(SSL* ssl, const Settings& st) {
  Library& lib = clientLibrary();
  SSL_set_security_level(ssl, st.securityLevel);
  if (!SSL_set_min_proto_version(ssl, st.minVersion ? st.minVersion : TLS1_2_VERSION) ||
      !SSL_set_max_proto_version(ssl, st.maxVersion ? st.maxVersion : TLS1_3_VERSION))
    return "tls: unsupported protocol version range";

  std::string cipherList = st.cipherList;
  if (cipherList.empty()) {
    std::vector<std::string> suites;
    for (uint16_t c : st.suites.empty() ? currentSuites() : st.suites)
      if (auto n = suiteName(c); !n.empty()) suites.push_back(n);
    cipherList = joinNames(suites);
  }
  // Suites this OpenSSL build lacks are skipped by the library itself; the
  // call fails only when none is left, which matters only below TLS 1.3.
  if (!SSL_set_cipher_list(ssl, cipherList.c_str()) && (st.minVersion ? st.minVersion : TLS1_2_VERSION) < TLS1_3_VERSION)
    return "tls: none of the requested cipher suites is available";
  if (!st.tls13Suites.empty() && !SSL_set_ciphersuites(ssl, st.tls13Suites.c_str()) &&
      (st.maxVersion ? st.maxVersion : TLS1_3_VERSION) >= TLS1_3_VERSION)
    return "tls: none of the requested TLS 1.3 cipher suites is available";
  ERR_clear_error();

  std::vector<std::string> groups;
  for (uint16_t g : st.groups.empty() ? defaultGroups() : st.groups) {
    if (isHybrid(g) && !lib.hasHybridGroups()) continue;
    if (auto n = opensslGroupName(g); !n.empty()) groups.push_back(n);
  }
  // One unknown name fails the whole list, so this is checked.
  if (groups.empty() || !SSL_set1_groups_list(ssl, joinNames(groups).c_str()))
    return "tls: none of the requested key exchange groups is available";

  std::string alpn;
  for (const auto& p : st.alpn) {
    alpn.push_back(char(p.size()));
    alpn += p;
  }
  if (!alpn.empty() &&
      SSL_set_alpn_protos(ssl, reinterpret_cast<const unsigned char*>(alpn.data()), unsigned(alpn.size())) != 0)
    return "tls: cannot set the ALPN offer";
  return std::nullopt;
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

const std::vector<uint16_t>& allGroups() {
  static const std::vector<uint16_t> g = [] {
    std::vector<uint16_t> all = defaultGroups();
    all.insert(all.end(), {30, 256, 257, 258, 259, 260});
    return all;
  }();
  return g;
}

std::string everySuite(bool weak) {
  std::vector<std::string> names;
  for (uint16_t c : currentSuites()) names.push_back(suiteName(c));
  // Forward secret first, then the rest; PSK and SRP suites need things a
  // probe does not have. Anonymous suites give no certificate, NULL ones no
  // secrecy: only an enumeration offers them, to tell a server that takes them.
  names.insert(names.end(), {"kEECDH", "kEDH", "ALL"});
  if (weak) names.push_back("COMPLEMENTOFALL");
  names.insert(names.end(), {"!PSK", "!SRP"});
  if (!weak) names.insert(names.end(), {"!aNULL", "!eNULL"});
  names.push_back("@SECLEVEL=0");
  return joinNames(names);
}

namespace {
Kex kexOf(const SSL_CIPHER* c) {
  switch (SSL_CIPHER_get_kx_nid(c)) {
    case NID_kx_rsa: return Kex::RSA;
    case NID_kx_dhe: return Kex::DHE;
    case NID_kx_ecdhe: return Kex::ECDHE;
    case NID_kx_any: return Kex::TLS13;
  }
  return Kex::Unknown;
}
}  // namespace

std::vector<SuiteDesc> offerableSuites(uint16_t version) {
  std::vector<SuiteDesc> out;
  SSL_CTX* ctx = SSL_CTX_new_ex(clientLibrary().ctx(), nullptr, TLS_client_method());
  if (!ctx) return out;
  SSL_CTX_set_security_level(ctx, 0);
  SSL* ssl = nullptr;
  if (SSL_CTX_set_min_proto_version(ctx, version) && SSL_CTX_set_max_proto_version(ctx, version) &&
      SSL_CTX_set_cipher_list(ctx, everySuite(true).c_str()))
    ssl = SSL_new(ctx);
  if (STACK_OF(SSL_CIPHER)* list = ssl ? SSL_get1_supported_ciphers(ssl) : nullptr) {
    for (int i = 0; i < sk_SSL_CIPHER_num(list); i++) {
      const SSL_CIPHER* c = sk_SSL_CIPHER_value(list, i);
      if (kexOf(c) == Kex::TLS13) continue;  // the list is filtered by version already
      SuiteDesc d;
      d.code = SSL_CIPHER_get_protocol_id(c);
      d.openssl = SSL_CIPHER_get_name(c);
      const char* std = SSL_CIPHER_standard_name(c);
      d.iana = std ? std : d.openssl;
      d.kex = kexOf(c);
      int nid = SSL_CIPHER_get_cipher_nid(c);
      d.mode = SSL_CIPHER_is_aead(c) ? "AEAD" : nid == NID_rc4 ? "RC4" : nid == NID_undef ? "NULL" : "CBC";
      out.push_back(std::move(d));
    }
    sk_SSL_CIPHER_free(list);
  }
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ERR_clear_error();
  return out;
}

const std::vector<std::string>& tls13SuiteNames() {
  static const std::vector<std::string> s = {"TLS_AES_256_GCM_SHA384", "TLS_CHACHA20_POLY1305_SHA256",
                                             "TLS_AES_128_GCM_SHA256", "TLS_AES_128_CCM_SHA256",
                                             "TLS_AES_128_CCM_8_SHA256"};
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

void initOpenSSL() {
  OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
  OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
}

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

namespace {

struct Slots {
  std::mutex mu;
  std::condition_variable freed;
  size_t limit = 0, used = 0;
};

Slots& slots() {
  static Slots s;
  return s;
}

// False when there is no limit (nothing to give back).
bool takeSlot() {
  Slots& s = slots();
  std::unique_lock lock(s.mu);
  if (!s.limit) return false;
  s.freed.wait(lock, [&] { return s.used < s.limit; });
  s.used++;
  return true;
}

void giveSlot() {
  Slots& s = slots();
  {
    std::lock_guard lock(s.mu);
    s.used--;
  }
  s.freed.notify_one();
}

}  // namespace

void limitConnections(size_t count) {
  Slots& s = slots();
  {
    std::lock_guard lock(s.mu);
    s.limit = count;
  }
  s.freed.notify_all();
}

Place Place::take() {
  Place p;
  p.held_ = takeSlot();
  return p;
}

Place& Place::operator=(Place&& o) noexcept {
  if (this != &o) {
    if (held_) giveSlot();
    held_ = std::exchange(o.held_, false);
  }
  return *this;
}

Place::~Place() {
  if (held_) giveSlot();
}

Library& clientLibrary() {
  static Library lib(true);
  return lib;
}

Conn::~Conn() { close(); }

void Conn::close() {
  if (ssl_) {
    platform::NoBrokenPipeSignal guard;
    SSL_set_msg_callback(ssl_, nullptr);  // the observer lived on the dialler's stack
    // One non-blocking attempt: a close_notify, nothing is waited for; a
    // handshake ended early has none to send.
    if (!SSL_in_init(ssl_)) SSL_shutdown(ssl_);
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
  socket_.close();
  place_ = Place();
}

uint16_t Conn::version() const { return ssl_ ? uint16_t(SSL_version(ssl_)) : 0; }

uint16_t Conn::group() const { return ssl_ ? groupCodeOf(SSL_get_negotiated_group(ssl_)) : 0; }

std::string Conn::alpn() const {
  const unsigned char* p = nullptr;
  unsigned n = 0;
  if (ssl_) SSL_get0_alpn_selected(ssl_, &p, &n);
  return p ? std::string(reinterpret_cast<const char*>(p), n) : "";
}

uint16_t Conn::suite() const {
  const SSL_CIPHER* c = ssl_ ? SSL_get_current_cipher(ssl_) : nullptr;
  return c ? SSL_CIPHER_get_protocol_id(c) : 0;
}

Kex Conn::kex() const {
  const SSL_CIPHER* c = ssl_ ? SSL_get_current_cipher(ssl_) : nullptr;
  return c ? kexOf(c) : Kex::Unknown;
}

int Conn::tempKeyBits() const {
  EVP_PKEY* k = nullptr;
  if (!ssl_ || !SSL_get_peer_tmp_key(ssl_, &k) || !k) return 0;
  int bits = EVP_PKEY_get_bits(k);
  EVP_PKEY_free(k);
  return bits;
}

bool Conn::ocspStapled() const {
  const unsigned char* p = nullptr;
  return ssl_ && SSL_get_tlsext_status_ocsp_resp(ssl_, &p) > 0 && p;
}

Result<platform::Socket> connectTCP(const std::string& host, const std::string& port, const platform::Deadline& deadline,
                                    Failure* why) {
  auto sock = platform::dialTCP(host, port, deadline);
  if (!sock.ok() && why) *why = sock.timedOut() ? Failure::Silent : Failure::Connect;
  return sock;
}

Result<std::unique_ptr<Conn>> dialTLS(const std::string& host, const std::string& port, const Settings& settings,
                                      Duration timeout, Failure* why) {
  return dialTLS(host, port, settings, timeout, why, Place::take());
}

Result<std::unique_ptr<Conn>> dialTLS(const std::string& host, const std::string& port, const Settings& settings,
                                      Duration timeout, Failure* why, Place slot, platform::Socket connected) {
  using R = Result<std::unique_ptr<Conn>>;
  Failure ignored;
  Failure& kind = why ? *why : ignored;
  kind = Failure::Connect;
  platform::Deadline deadline = platform::deadlineAfter(timeout);
  Result<platform::Socket> sock;
  if (connected.valid())
    sock.value = std::move(connected);
  else
    sock = connectTCP(host, port, deadline, &kind);
  if (!sock.ok()) return failure<std::unique_ptr<Conn>>(sock, *sock.error);

  std::unique_ptr<Conn> c(new Conn);
  c->place_ = std::move(slot);
  c->socket_ = std::move(sock.value);
  c->remote_ = platform::peerAddress(c->socket_);
  if (c->remote_.empty()) c->remote_ = platform::joinHostPort(host, port);
  const std::string& domain = settings.serverName.empty() ? host : settings.serverName;
  if (Error e = startTLS(c->socket_, settings.starttls, c->remote_, deadline, timeout, domain))
    return failure<std::unique_ptr<Conn>>(*e);
  c->ip_ = c->remote_.substr(0, c->remote_.rfind(':'));
  if (c->ip_.size() >= 2 && c->ip_.front() == '[') c->ip_ = c->ip_.substr(1, c->ip_.size() - 2);
  const std::string where = "TLS handshake with " + c->remote_;

  ERR_clear_error();
  kind = Failure::Local;
  SSL_CTX* shared = sharedContext();
  if (!shared) return failure<std::unique_ptr<Conn>>("tls: cannot create a client context: " + opensslReason());
  c->ssl_ = SSL_new(shared);
  if (!c->ssl_ || !SSL_set_fd(c->ssl_, int(c->socket_.handle())))
    return failure<std::unique_ptr<Conn>>(where + ": " + opensslReason());
  if (Error e = configure(c->ssl_, settings)) return failure<std::unique_ptr<Conn>>(*e);
  std::string sni = !settings.serverName.empty() ? settings.serverName : platform::isIPAddress(host) ? "" : host;
  if (!sni.empty() && sni.back() == '.') sni.pop_back();
  if (!sni.empty() && !SSL_set_tlsext_host_name(c->ssl_, sni.c_str()))
    return failure<std::unique_ptr<Conn>>(where + ": invalid server name " + sni);
  if (settings.ocspStatus) SSL_set_tlsext_status_type(c->ssl_, TLSEXT_STATUSTYPE_ocsp);
  Observer seen;
  seen.endAtRetry = settings.endAtHelloRetry;
  SSL_set_msg_callback(c->ssl_, observe);
  SSL_set_msg_callback_arg(c->ssl_, &seen);

  {
    platform::NoBrokenPipeSignal guard;
    for (;;) {
      ERR_clear_error();
      platform::clearSocketError();
      int r = SSL_connect(c->ssl_);
      if (r == 1) break;
      int e = SSL_get_error(c->ssl_, r);
      int sysErr = platform::lastSocketError();
      // Our Finished is written and flushed; what is left is the server's.
      if (e == SSL_ERROR_WANT_READ && settings.endAfterServerFlight && SSL_get_state(c->ssl_) == TLS_ST_CW_FINISHED &&
          SSL_version(c->ssl_) < TLS1_3_VERSION)
        break;
      if (e == SSL_ERROR_WANT_READ && seen.retryGroup) {
        c->retryGroup_ = seen.retryGroup;
        break;
      }
      if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
        std::string text;
        if (seen.http) {
          kind = Failure::Refused;
          text = "not a TLS server (it answered in plain HTTP)";
        } else if (seen.alert >= 0) {
          kind = Failure::Refused;
          text = std::string("the server sent the alert \"") + SSL_alert_desc_string_long(seen.alert) + "\" " +
                 stepText(seen);
        } else if (e == SSL_ERROR_SYSCALL && sysErr != 0) {
          kind = Failure::Closed;
          text = platform::socketErrorText(sysErr) + " " + stepText(seen);
        } else if (e == SSL_ERROR_SYSCALL || e == SSL_ERROR_ZERO_RETURN ||
                   ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
          kind = Failure::Closed;
          text = "the server closed the connection " + stepText(seen);
        } else {
          // Our side gave up on what the server sent: an answer all the same.
          kind = seen.answered ? Failure::Refused : Failure::Local;
          text = opensslReason() + " (" + stepText(seen) + ")";
        }
        SSL_set_msg_callback(c->ssl_, nullptr);
        return failure<std::unique_ptr<Conn>>(where + ": " + text);
      }
      auto what = e == SSL_ERROR_WANT_READ ? platform::Wait::Read : platform::Wait::Write;
      if (auto w = platform::waitFor(c->socket_, what, deadline); !w.ok()) {
        kind = !w.timedOut() ? Failure::Closed : seen.answered ? Failure::Timeout : Failure::Silent;
        return failure<std::unique_ptr<Conn>>(w, where + ": " + *w.error);
      }
    }
  }
  SSL_set_msg_callback(c->ssl_, nullptr);
  kind = Failure::None;

  if (STACK_OF(X509)* chain = settings.peerChain ? SSL_get_peer_cert_chain(c->ssl_) : nullptr) {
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
