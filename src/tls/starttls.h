// The plain-text start of a connection before its TLS handshake: the
// server's greeting and the protocol's own command to start TLS: SMTP
// (RFC 3207), IMAP (RFC 3501), POP3 (RFC 2595), FTP (RFC 4217), LDAP
// (RFC 4511 section 4.14), XMPP client and server (RFC 6120 section 5),
// PostgreSQL (SSLRequest) and MySQL (SSL request in the handshake), bounded
// in bytes and by the deadline.
#pragma once

#include <string>

#include "common/result.h"
#include "platform/net.h"

namespace tessaro::tls {

enum class Starttls { None, SMTP, IMAP, POP3, FTP, LDAP, XMPPClient, XMPPServer, Postgres, MySQL };

// "smtp", "imap", "pop3", "ftp", "ldap", "xmpp", "xmpp-server", "postgres",
// "mysql" and back; None for any other name.
Starttls starttlsByName(const std::string& name);
std::string starttlsName(Starttls p);
// The protocol as the errors name it: "SMTP", "PostgreSQL", "XMPP (server)".
std::string starttlsTitle(Starttls p);
// Every name, for the usage texts: "smtp, imap, ..., or mysql".
std::string starttlsNames(const std::string& lastJoin);

// Runs the exchange on a connected socket; on success the next byte the
// server expects is the TLS ClientHello. Errors name the step, for example
// "SMTP with 1.2.3.4:25: the server refused STARTTLS: 454 TLS not available".
// `limit` is the time limit the deadline came from, for the error texts;
// `domain` is the name XMPP addresses its stream to.
Error startTLS(const platform::Socket& s, Starttls protocol, const std::string& remote,
               const platform::Deadline& deadline, Duration limit, const std::string& domain = "");

}  // namespace tessaro::tls
