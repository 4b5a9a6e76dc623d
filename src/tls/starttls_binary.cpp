// The binary starts: LDAP's StartTLS extended operation (RFC 4511 section
// 4.14), PostgreSQL's SSLRequest and MySQL's SSL request after the server's
// handshake packet.
#include <cstdint>

#include "tls/starttls_io.h"

namespace tessaro::tls::detail {

namespace {

// One BER element: its tag and contents (definite lengths only, as LDAP
// allows, RFC 4511 section 5.1).
struct Tlv {
  uint8_t tag = 0;
  std::string value;
};

// The size of the element at the start of `b`: npos while incomplete, 0 when
// it cannot be BER.
size_t berSize(const std::string& b) {
  if (b.size() < 2) return std::string::npos;
  auto first = (uint8_t)b[1];
  if (first < 0x80) return b.size() >= 2 + size_t(first) ? 2 + first : std::string::npos;
  size_t n = first & 0x7F;
  if (n == 0 || n > 3) return 0;  // indefinite, or beyond any reply worth reading
  if (b.size() < 2 + n) return std::string::npos;
  size_t len = 0;
  for (size_t i = 0; i < n; i++) len = len << 8 | (uint8_t)b[2 + i];
  return b.size() >= 2 + n + len ? 2 + n + len : std::string::npos;
}

bool nextTlv(const std::string& s, size_t& pos, Tlv& out) {
  size_t size = berSize(s.substr(pos));
  if (size == 0 || size == std::string::npos) return false;
  size_t header = (uint8_t)s[pos + 1] < 0x80 ? 2 : 2 + ((uint8_t)s[pos + 1] & 0x7F);
  out.tag = (uint8_t)s[pos];
  out.value = s.substr(pos + header, size - header);
  pos += size;
  return true;
}

// An LDAPMessage is a SEQUENCE; anything else is refused at its first byte.
size_t ldapMessageSize(const std::string& b) {
  if (!b.empty() && (uint8_t)b[0] != 0x30) return 0;
  return berSize(b);
}

int64_t berInteger(const std::string& v) {
  if (v.empty() || v.size() > 4) return -1;
  int64_t n = (int8_t)v[0];
  for (size_t i = 1; i < v.size(); i++) n = n << 8 | (uint8_t)v[i];
  return n;
}

std::string ldapResultName(int64_t code) {
  switch (code) {
    case 1: return " (operationsError)";
    case 2: return " (protocolError)";
    case 52: return " (unavailable)";
    case 53: return " (unwillingToPerform)";
    default: return "";
  }
}

uint32_t le(const std::string& s, size_t at, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n; i++) v |= uint32_t((uint8_t)s[at + i]) << (8 * i);
  return v;
}

}  // namespace

Error ldap(const platform::Socket& s, Reader& in, const platform::Deadline& deadline, const std::string&) {
  // LDAPMessage { messageID 1, ExtendedRequest [APPLICATION 23] { requestName [0] "1.3.6.1.4.1.1466.20037" } }
  static const std::string oid = "1.3.6.1.4.1.1466.20037";
  std::string request = std::string("\x30\x1d\x02\x01\x01\x77\x18\x80\x16", 9) + oid;
  if (Error e = send(s, "the StartTLS request", request, deadline)) return e;
  auto message = in.take(ldapMessageSize, "reply to StartTLS");
  if (!message.ok()) return message.error;
  const std::string notLDAP = "the reply to StartTLS is not an LDAP extended response";
  Tlv outer, id, op, code, dn, diagnostic;
  size_t pos = 0;
  if (message.value.empty() || !nextTlv(message.value, pos, outer) || outer.tag != 0x30) return notLDAP;
  pos = 0;
  if (!nextTlv(outer.value, pos, id) || id.tag != 0x02 || !nextTlv(outer.value, pos, op) || op.tag != 0x78)
    return notLDAP;
  pos = 0;
  if (!nextTlv(op.value, pos, code) || code.tag != 0x0A || !nextTlv(op.value, pos, dn) ||
      !nextTlv(op.value, pos, diagnostic))
    return notLDAP;
  int64_t result = berInteger(code.value);
  std::string said = diagnostic.value.empty() ? "" : ": " + quoted(diagnostic.value);
  // Message 0 is an unsolicited notification: the server ends the session (RFC 4511 section 4.4.1).
  if (berInteger(id.value) == 0)
    return "the server ended the session: result code " + std::to_string(result) + ldapResultName(result) + said;
  if (berInteger(id.value) != 1) return notLDAP + " to its request";
  if (result != 0)
    return "the server refused StartTLS: result code " + std::to_string(result) + ldapResultName(result) + said;
  return std::nullopt;
}

Error postgres(const platform::Socket& s, Reader& in, const platform::Deadline& deadline, const std::string&) {
  // Length 8 and the request code 80877103, both big-endian.
  if (Error e = send(s, "the SSLRequest", std::string("\x00\x00\x00\x08\x04\xd2\x16\x2f", 8), deadline)) return e;
  auto answer = in.bytes(1, "reply to the SSLRequest");
  if (!answer.ok()) return answer.error;
  switch (answer.value[0]) {
    case 'S': return std::nullopt;
    case 'N': return std::string("the server does not accept SSL (it answered N to the SSLRequest)");
    case 'E': return std::string("the server answered the SSLRequest with an error message");
    default: return "the reply to the SSLRequest is not PostgreSQL's: " + quoted(answer.value);
  }
}

Error mysql(const platform::Socket& s, Reader& in, const platform::Deadline& deadline, const std::string&) {
  auto header = in.bytes(4, "greeting");
  if (!header.ok()) return header.error;
  auto payload = in.bytes(le(header.value, 0, 3), "greeting");
  if (!payload.ok()) return payload.error;
  const std::string& p = payload.value;
  if (!p.empty() && (uint8_t)p[0] == 0xFF) {  // an ERR packet: code, then the message
    std::string message = p.size() > 3 ? p.substr(3) : "";
    if (!message.empty() && message[0] == '#') message = message.substr(std::min<size_t>(6, message.size()));
    return "the server's greeting was an error: " + std::to_string(p.size() >= 3 ? le(p, 1, 2) : 0) + " " +
           quoted(message);
  }
  if (p.empty() || p[0] != 10) return std::string("the greeting is not a MySQL handshake (protocol version 10)");
  // Version text, connection id (4), auth data (8), filler (1), then the lower capability flags (2).
  size_t nul = p.find('\0', 1);
  if (nul == std::string::npos || p.size() < nul + 1 + 4 + 8 + 1 + 2)
    return std::string("the greeting is not a MySQL handshake (it ends early)");
  constexpr uint32_t kClientProtocol41 = 0x200, kClientSSL = 0x800, kClientSecureConnection = 0x8000;
  if (!(le(p, nul + 14, 2) & kClientSSL))
    return std::string("the server does not offer SSL (CLIENT_SSL is missing from its handshake)");
  // SSLRequest: capabilities, max packet size, character set 33 (utf8), 23 zero bytes; sequence 1.
  std::string request("\x20\x00\x00", 3);
  request += char((uint8_t)header.value[3] + 1);
  for (uint32_t v : {kClientProtocol41 | kClientSSL | kClientSecureConnection, 1u << 24})
    for (int i = 0; i < 4; i++) request += char(v >> (8 * i) & 0xFF);
  request += char(33);
  request += std::string(23, '\0');
  return send(s, "the SSL request", request, deadline);
}

}  // namespace tessaro::tls::detail
