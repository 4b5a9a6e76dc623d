// The server probe: a few TLS handshakes that learn the served chain, the
// versions accepted, the key exchange and post-quantum support.
#pragma once

#include <string>

#include "analysis/record.h"
#include "common/result.h"
#include "tls/starttls.h"

namespace tessaro {

// How the server is spoken to: the name sent, the mail protocols' plain-text
// start (STARTTLS) or none, and whether it is a web server (the ALPN offer).
struct Service {
  std::string serverName;  // SNI of every handshake; empty: the host, unless it is an address
  tls::Starttls starttls = tls::Starttls::None;
  bool web = true;  // offer ALPN "h2" and "http/1.1"
};

// Every handshake of the probe goes the way `service` says.
Result<tessaro::Served> fetchServed(const std::string& host, const std::string& port, Duration timeout,
                                    const Service& service = {});
// Display name of a TLS NamedGroup code.
std::string groupName(int code);

}  // namespace tessaro
