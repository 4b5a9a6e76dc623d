// The server probe: a few TLS handshakes that learn the served chain, the
// versions accepted, the key exchange and post-quantum support, then, per
// accepted version, the suites, the server's order, the groups and OCSP
// stapling.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "record/record.h"
#include "tls/starttls.h"

namespace tessaro {

// How the server is spoken to: the name sent, the mail protocols' plain-text
// start (STARTTLS) or none, and whether it is a web server (the ALPN offer).
struct Service {
  std::string serverName;  // SNI of every handshake; empty: the host, unless it is an address
  tls::Starttls starttls = tls::Starttls::None;
  bool web = true;  // offer ALPN "h2" and "http/1.1"
  // At most this many of the probe's connections open at once; fewer after
  // the server first refuses, resets or stalls one.
  size_t connections = kDefaultConnections;
  static constexpr size_t kDefaultConnections = 8, kMaxConnections = 64;
};

// The follow-up handshakes of a probe, running on their own threads while
// the caller goes on; finish() waits for them and hands over the record.
class ProbeRun {
 public:
  virtual ~ProbeRun() = default;
  // The record so far: everything the first handshake gave.
  virtual const tessaro::Served& first() const = 0;
  virtual tessaro::Served finish() = 0;
};

// The first handshake (with the fallback); on success the follow-ups have
// started. Fails as fetchServed does.
// Every handshake of the probe goes the way `service` says; `enumerate`
// false leaves out the suites, server order and groups.
Result<std::unique_ptr<ProbeRun>> startProbe(const std::string& host, const std::string& port, Duration timeout,
                                             const Service& service = {}, bool enumerate = true);
Result<tessaro::Served> fetchServed(const std::string& host, const std::string& port, Duration timeout,
                                    const Service& service = {}, bool enumerate = true);
// Display name of a TLS NamedGroup code.
std::string groupName(int code);

}  // namespace tessaro
