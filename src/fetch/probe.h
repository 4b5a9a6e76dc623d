// The server probe: a few TLS handshakes that learn the served chain, the
// versions accepted, the key exchange and post-quantum support.
#pragma once

#include <string>

#include "analysis/record.h"
#include "common/result.h"

namespace tessaro {

// `serverName` is the SNI of every handshake; empty: the host, unless it is an address.
Result<tessaro::Served> fetchServed(const std::string& host, const std::string& port, Duration timeout,
                                    const std::string& serverName = "");
// Display name of a TLS NamedGroup code.
std::string groupName(int code);

}  // namespace tessaro
