// XMPP's STARTTLS (RFC 6120 section 5): the stream header, the server's
// stream features, <starttls/> and <proceed/>. Read as text with the "stream"
// prefix every server uses (RFC 6120 section 4.8.5), not as general XML.
#include "tls/starttls_io.h"

namespace tessaro::tls::detail {

namespace {

const std::string kTLSNamespace = "urn:ietf:params:xml:ns:xmpp-tls";

// The end of the element that opens at `at`: after "/>" of its start tag,
// or after its closing tag; npos while incomplete.
size_t elementEnd(const std::string& b, size_t at) {
  size_t nameEnd = b.find_first_of(" \t\r\n/>", at + 1);
  size_t close = b.find('>', at);
  if (nameEnd == std::string::npos || close == std::string::npos) return std::string::npos;
  if (b[close - 1] == '/') return close + 1;
  std::string closing = "</" + b.substr(at + 1, nameEnd - at - 1) + ">";
  size_t end = b.find(closing, close);
  return end == std::string::npos ? end : end + closing.size();
}

// After the server's stream header: its features or its stream error.
size_t featuresEnd(const std::string& b) {
  for (const char* tag : {"<stream:features", "<stream:error"})
    if (size_t at = b.find(tag); at != std::string::npos) return elementEnd(b, at);
  return std::string::npos;
}

// The next element after white space.
size_t nextElementEnd(const std::string& b) {
  size_t at = b.find_first_not_of(" \t\r\n");
  if (at == std::string::npos) return at;
  if (b[at] != '<') return at + 1;  // not XML: taken at once, refused below
  return elementEnd(b, at);
}

// The condition of a stream error: the first element inside it.
std::string condition(const std::string& error) {
  size_t open = error.find('>');
  size_t at = error.find('<', open);
  if (open == std::string::npos || at == std::string::npos) return quoted(error);
  size_t end = error.find_first_of(" \t\r\n/>", at + 1);
  return quoted(error.substr(at + 1, end - at - 1));
}

Error xmpp(const platform::Socket& s, Reader& in, const platform::Deadline& deadline, const std::string& domain,
           const char* ns) {
  std::string header = "<?xml version='1.0'?><stream:stream to='" + domain + "' version='1.0' xmlns='" + ns +
                       "' xmlns:stream='http://etherx.jabber.org/streams'>";
  if (Error e = send(s, "the stream header", header, deadline)) return e;
  auto features = in.take(featuresEnd, "stream features");
  if (!features.ok()) return features.error;
  const std::string& f = features.value;
  if (size_t at = f.find("<stream:error"); at != std::string::npos)
    return "the server ended the stream with the error " + condition(f.substr(at));
  size_t offer = f.find("<starttls");
  if (offer == std::string::npos || f.find(kTLSNamespace, offer) > f.find('>', offer))
    return std::string("the server does not offer STARTTLS (it is missing from the stream features)");
  if (Error e = send(s, "STARTTLS", "<starttls xmlns='" + kTLSNamespace + "'/>", deadline)) return e;
  auto reply = in.take(nextElementEnd, "reply to STARTTLS");
  if (!reply.ok()) return reply.error;
  size_t at = reply.value.find('<');
  std::string element = at == std::string::npos ? reply.value : reply.value.substr(at);
  if (element.rfind("<proceed", 0) == 0) return std::nullopt;
  if (element.rfind("<failure", 0) == 0) return "the server refused STARTTLS: " + quoted(element);
  return "the reply to STARTTLS is neither proceed nor failure: " + quoted(element);
}

}  // namespace

Error xmppClient(const platform::Socket& s, Reader& in, const platform::Deadline& deadline, const std::string& domain) {
  return xmpp(s, in, deadline, domain, "jabber:client");
}

Error xmppServer(const platform::Socket& s, Reader& in, const platform::Deadline& deadline, const std::string& domain) {
  return xmpp(s, in, deadline, domain, "jabber:server");
}

}  // namespace tessaro::tls::detail
