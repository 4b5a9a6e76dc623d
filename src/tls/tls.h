// The TLS client of the server probe: one TCP connection and one handshake per
// call, certificate verification off, a single time limit for connect and
// handshake together. Built on OpenSSL with a library context of its own, so
// the legacy provider, the hybrid groups and security level 0 never reach the
// rest of the program.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "tls/starttls.h"
#include "platform/net.h"
#include "x509/certificate.h"

typedef struct ossl_lib_ctx_st OSSL_LIB_CTX;
typedef struct ossl_provider_st OSSL_PROVIDER;
typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace tessaro::tls {

// TLS NamedGroup codes.
inline constexpr uint16_t kP256 = 23, kP384 = 24, kP521 = 25, kX25519 = 29;
inline constexpr uint16_t kSecP256r1MLKEM768 = 0x11EB, kX25519MLKEM768 = 0x11EC, kSecP384r1MLKEM1024 = 0x11ED;

// The client's default offer, in preference order.
const std::vector<uint16_t>& defaultGroups();
// TLS 1.0-1.2 cipher suites by code: the default offer (ECDHE with AEAD or
// CBC) and the legacy suites offered only when asked for.
const std::vector<uint16_t>& currentSuites();
const std::vector<uint16_t>& legacySuites();
// OpenSSL's name of a suite code, empty when unknown to this table.
std::string suiteName(uint16_t code);

// Every group the client can offer: the default ones, then X448 and the
// finite-field groups.
const std::vector<uint16_t>& allGroups();
// An OpenSSL cipher string for TLS 1.0-1.2 offering every suite the library
// can (ECDHE, DHE and RSA key transport, AEAD and CBC), the current suites
// first; NULL encryption and anonymous suites only with `weak`.
std::string everySuite(bool weak = false);

struct Settings {
  uint16_t minVersion = 0;            // 0: TLS 1.2
  uint16_t maxVersion = 0;            // 0: TLS 1.3
  std::vector<uint16_t> suites;       // empty: currentSuites()
  std::string cipherList;             // an OpenSSL cipher string; replaces `suites` when set
  std::string tls13Suites;            // empty: the library's three TLS 1.3 suites
  std::vector<uint16_t> groups;       // empty: defaultGroups()
  std::vector<std::string> alpn = {"h2", "http/1.1"};
  int securityLevel = 1;              // 0 admits the old signature and key sizes of TLS 1.0/1.1
  std::string serverName;             // SNI; empty: the host, unless it is an address
  Starttls starttls = Starttls::None;  // the plain-text exchange of a mail protocol before the handshake
  bool ocspStatus = false;            // ask for a stapled OCSP response
  bool peerChain = true;              // decode the server's certificates for peerCertificates(); off when unused
  // TLS 1.0-1.2: the handshake ends once the server's first flight (hello to
  // hello done) is read and our reply is sent, without waiting for the
  // server's Finished, a round trip sooner. The version, suite, key exchange
  // and stapled OCSP response are known by then (the key exchange signature
  // checked). A TLS 1.3 handshake completes as always.
  bool endAfterServerFlight = false;
  // TLS 1.3: a HelloRetryRequest ends the handshake and nothing more is sent;
  // Conn::retryGroup() gives the group it asks for. Tells whether the server
  // takes a group without either side computing a key exchange on it.
  bool endAtHelloRetry = false;
};

// Why a handshake did not complete. `Refused` and `Closed` are answers of the
// server (it read our ClientHello and said no, or hung up); the others say
// nothing about what it accepts.
// `Silent`: the time limit ran out before a single byte came back (in the
// connect, or after our ClientHello).
enum class Failure { None, Connect, Timeout, Closed, Refused, Local, Silent };

// The time limit ended the handshake: what it would have said is unknown.
inline bool timedOut(Failure f) { return f == Failure::Timeout || f == Failure::Silent; }

// How the key exchange was made, from the negotiated suite.
enum class Kex { Unknown, RSA, DHE, ECDHE, TLS13 };

// A TLS 1.0-1.2 suite this build can offer.
struct SuiteDesc {
  uint16_t code = 0;
  std::string openssl, iana;
  Kex kex = Kex::Unknown;
  std::string mode;  // "AEAD", "CBC", "RC4" or "NULL"
};
// Every suite offerable for `version` (0x0301-0x0303) by everySuite(true), in
// its order.
std::vector<SuiteDesc> offerableSuites(uint16_t version);
// The TLS 1.3 suites the library implements, in its default preference order
// first, then the CCM ones.
const std::vector<std::string>& tls13SuiteNames();

// The group a HelloRetryRequest asks for, from the whole handshake message
// as the server sent it; 0 for any other message and for a malformed one.
uint16_t helloRetryGroup(const unsigned char* message, size_t size);

// Settles OpenSSL's process-wide state before any other use of it: no
// configuration file (OPENSSL_CONF, openssl.cnf) is ever read, so no
// machine's policy changes what the probe offers or how a signature is
// checked. Every program's main calls it first.
void initOpenSSL();

// An OpenSSL library context with the default and legacy providers and the
// hybrid groups (natively or through the built-in provider).
class Library {
 public:
  // `hybrid` false leaves the hybrid groups out (only useful in tests).
  explicit Library(bool hybrid = true);
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  OSSL_LIB_CTX* ctx() const { return ctx_; }
  bool hasHybridGroups() const { return hybrid_; }
  bool hasLegacy() const { return legacy_; }

 private:
  OSSL_LIB_CTX* ctx_ = nullptr;
  std::vector<OSSL_PROVIDER*> providers_;
  bool hybrid_ = false;
  bool legacy_ = false;
};

// The library context the probe's connections use, made on first use.
Library& clientLibrary();

// OpenSSL's group name of a code ("X25519MLKEM768", "P-256"); empty when unknown.
std::string opensslGroupName(uint16_t code);

// One of the places limitConnections allows, held until it is given to a
// dial or goes out of scope; empty when there is no limit. take() waits for
// a free one, so a caller can start its own clock after the wait.
class Place {
 public:
  static Place take();
  Place() = default;
  Place(Place&& o) noexcept : held_(std::exchange(o.held_, false)) {}
  Place& operator=(Place&& o) noexcept;
  ~Place();

 private:
  bool held_ = false;
};

// An open TLS connection after a completed handshake (or, with
// Settings::endAfterServerFlight, one that got that far).
class Conn {
 public:
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  uint16_t version() const;  // 0x0301 .. 0x0304
  uint16_t group() const;    // NamedGroup code; 0 when no named group was used
  std::string alpn() const;  // empty when none was negotiated
  uint16_t suite() const;    // IANA code of the negotiated cipher suite
  Kex kex() const;
  int tempKeyBits() const;   // size of the server's ephemeral key (the DH size for DHE); 0 when none
  bool ocspStapled() const;  // a status response came with the handshake
  uint16_t retryGroup() const { return retryGroup_; }  // the group a HelloRetryRequest asked for (endAtHelloRetry); 0: none
  const std::string& remoteIP() const { return ip_; }  // the address alone, without brackets
  const std::string& remoteAddress() const { return remote_; }  // "1.2.3.4:443", "[::1]:443"
  const std::vector<Cert>& peerCertificates() const { return peers_; }  // as sent, leaf first; empty without Settings::peerChain
  void close();

 private:
  friend Result<std::unique_ptr<Conn>> dialTLS(const std::string&, const std::string&, const Settings&, Duration,
                                               Failure*, Place, platform::Socket);
  Conn() = default;
  SSL* ssl_ = nullptr;
  platform::Socket socket_;
  std::string remote_, ip_;
  std::vector<Cert> peers_;
  Place place_;  // given back when the connection closes
  uint16_t retryGroup_ = 0;
};

// At most `count` connections of the process open at a time; 0, the
// default, sets no limit. A batch sets one, so that many probes at once
// neither flood one server nor overrun each other's time limits: a dial
// waits for a free place before its own time limit starts.
void limitConnections(size_t count);


// The TCP connection of a handshake to come, by `deadline`; on failure `why`
// is Connect, or Silent when the time ran out.
Result<platform::Socket> connectTCP(const std::string& host, const std::string& port, const platform::Deadline& deadline,
                                    Failure* why);

// Connects to host:port (an IPv6 literal in brackets) and completes a client
// handshake with `settings` within `timeout` (zero or less: no limit). The
// server name is `settings.serverName`, else the host unless it is an IP
// address. On failure `why`, when
// given, tells what kind of failure it was.
Result<std::unique_ptr<Conn>> dialTLS(const std::string& host, const std::string& port, const Settings& settings,
                                      Duration timeout, Failure* why = nullptr);
// The same with a place already taken (none is waited for), and on
// `connected` when it is a TCP connection to host:port made already (made
// while the offer was not known yet, a round trip sooner).
Result<std::unique_ptr<Conn>> dialTLS(const std::string& host, const std::string& port, const Settings& settings,
                                      Duration timeout, Failure* why, Place place,
                                      platform::Socket connected = platform::Socket());

}  // namespace tessaro::tls
