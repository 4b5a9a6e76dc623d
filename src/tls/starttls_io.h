// Inside the STARTTLS module: the bounded reader of a server's plain-text
// replies, the send of a command and the quoting of server text in errors.
#pragma once

#include <functional>
#include <string>

#include "common/result.h"
#include "platform/net.h"

namespace tessaro::tls::detail {

// Replies before TLS are a few lines or a few packets; a server that sends
// more is not one to wait for. EHLO replies with many extensions stay well below this.
inline constexpr size_t kMaxBytes = 64 * 1024;

// Printable ASCII only, cut to one readable line: the text reaches terminals and reports.
std::string quoted(const std::string& text);
bool startsNoCase(const std::string& s, const std::string& prefix);

// Reads what the server sends, never more than kMaxBytes in all. Every
// `waitingFor` names what is expected ("greeting", "reply to EHLO") for the errors.
class Reader {
 public:
  Reader(const platform::Socket& s, const platform::Deadline& deadline, Duration limit)
      : s_(s), deadline_(deadline), limit_(limit) {}

  // `end` gives how many bytes of the buffer make the awaited unit, or npos
  // while it is incomplete; those bytes are taken and returned.
  Result<std::string> take(const std::function<size_t(const std::string&)>& end, const std::string& waitingFor);
  // A CRLF- (or LF-) terminated line without its line end.
  Result<std::string> line(const std::string& waitingFor);
  Result<std::string> bytes(size_t n, const std::string& waitingFor);

  // Bytes the server sent after the reply that starts TLS would be taken
  // for the start of its handshake: refuse them.
  bool clean() const { return buf_.empty(); }

 private:
  const platform::Socket& s_;
  const platform::Deadline& deadline_;
  Duration limit_;
  std::string buf_;
  size_t total_ = 0;
};

// Sends `data` as it is; `what` names it in the error ("sending EHLO: ...").
Error send(const platform::Socket& s, const std::string& what, const std::string& data,
           const platform::Deadline& deadline);
// A text command and its CRLF.
inline Error sendLine(const platform::Socket& s, const std::string& verb, const std::string& line,
                      const platform::Deadline& deadline) {
  return send(s, verb, line + "\r\n", deadline);
}

// The exchanges, each until the byte the server expects is the ClientHello.
using Exchange = Error (*)(const platform::Socket& s, Reader& in, const platform::Deadline& deadline,
                           const std::string& domain);
Error smtp(const platform::Socket&, Reader&, const platform::Deadline&, const std::string&);
Error imap(const platform::Socket&, Reader&, const platform::Deadline&, const std::string&);
Error pop3(const platform::Socket&, Reader&, const platform::Deadline&, const std::string&);
Error ftp(const platform::Socket&, Reader&, const platform::Deadline&, const std::string&);
Error ldap(const platform::Socket&, Reader&, const platform::Deadline&, const std::string&);
Error xmppClient(const platform::Socket&, Reader&, const platform::Deadline&, const std::string&);
Error xmppServer(const platform::Socket&, Reader&, const platform::Deadline&, const std::string&);
Error postgres(const platform::Socket&, Reader&, const platform::Deadline&, const std::string&);
Error mysql(const platform::Socket&, Reader&, const platform::Deadline&, const std::string&);

}  // namespace tessaro::tls::detail
