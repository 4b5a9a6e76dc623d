// The plain-text start of a mail connection before its TLS handshake: the
// server's greeting and the STARTTLS command of SMTP (RFC 3207), IMAP
// (RFC 3501) or POP3 (RFC 2595), bounded in bytes and by the deadline.
#pragma once

#include <string>

#include "common/result.h"
#include "platform/net.h"

namespace tessaro::tls {

enum class Starttls { None, SMTP, IMAP, POP3 };

// "smtp", "imap", "pop3" and back; None for any other name.
Starttls starttlsByName(const std::string& name);
std::string starttlsName(Starttls p);

// Runs the exchange on a connected socket; on success the next byte the
// server expects is the TLS ClientHello. Errors name the step, for example
// "SMTP with 1.2.3.4:25: the server refused STARTTLS: 454 TLS not available".
// `limit` is the time limit the deadline came from, for the error texts.
Error startTLS(const platform::Socket& s, Starttls protocol, const std::string& remote,
               const platform::Deadline& deadline, Duration limit);

}  // namespace tessaro::tls
