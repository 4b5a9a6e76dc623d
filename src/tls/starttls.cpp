#include "tls/starttls.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "tls/starttls_io.h"

namespace tessaro::tls {

namespace detail {

namespace {

// Server text quoted in an error, cut to one readable line.
constexpr size_t kMaxQuoted = 200;

std::string limitText(Duration d) {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(d).count();
  char buf[32];
  if (ms % 1000 == 0)
    snprintf(buf, sizeof buf, "%llds", (long long)(ms / 1000));
  else if (ms < 1000)
    snprintf(buf, sizeof buf, "%lldms", (long long)ms);
  else
    snprintf(buf, sizeof buf, "%.3gs", double(ms) / 1000);
  return buf;
}

}  // namespace

std::string quoted(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (out.size() == kMaxQuoted) return out + "...";
    out += c >= 0x20 && c < 0x7F ? c : '?';
  }
  return out;
}

bool startsNoCase(const std::string& s, const std::string& prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); i++)
    if (tolower((unsigned char)s[i]) != tolower((unsigned char)prefix[i])) return false;
  return true;
}

Result<std::string> Reader::take(const std::function<size_t(const std::string&)>& end, const std::string& waitingFor) {
  for (;;) {
    if (size_t n = end(buf_); n != std::string::npos) {
      std::string unit = buf_.substr(0, n);
      buf_.erase(0, n);
      return {unit, std::nullopt};
    }
    if (total_ >= kMaxBytes)
      return failure<std::string>("the server sent more than " + std::to_string(kMaxBytes / 1024) +
                                  " KiB without ending its " + waitingFor);
    char chunk[4096];
    size_t room = std::min(sizeof chunk, kMaxBytes - total_);
    auto n = platform::receiveSome(s_, chunk, room, deadline_);
    if (!n.ok()) {
      if (n.timedOut()) return failure<std::string>("no " + waitingFor + " within " + limitText(limit_));
      return failure<std::string>("reading the " + waitingFor + ": " + *n.error);
    }
    if (n.value == 0) return failure<std::string>("the server closed the connection before its " + waitingFor);
    total_ += n.value;
    buf_.append(chunk, n.value);
  }
}

Result<std::string> Reader::line(const std::string& waitingFor) {
  auto l = take([](const std::string& b) { size_t nl = b.find('\n'); return nl == std::string::npos ? nl : nl + 1; },
                waitingFor);
  if (!l.ok()) return l;
  l.value.pop_back();
  if (!l.value.empty() && l.value.back() == '\r') l.value.pop_back();
  return l;
}

Result<std::string> Reader::bytes(size_t n, const std::string& waitingFor) {
  return take([n](const std::string& b) { return b.size() >= n ? n : std::string::npos; }, waitingFor);
}

Error send(const platform::Socket& s, const std::string& what, const std::string& data,
           const platform::Deadline& deadline) {
  platform::NoBrokenPipeSignal guard;
  if (auto e = platform::sendAll(s, data.data(), data.size(), deadline); !e.ok())
    return "sending " + what + ": " + *e.error;
  return std::nullopt;
}

}  // namespace detail

namespace {

struct Protocol {
  Starttls p;
  const char* name;   // the -starttls value and the URL scheme
  const char* title;  // in the errors
  detail::Exchange run;
};

const Protocol kProtocols[] = {
    {Starttls::SMTP, "smtp", "SMTP", detail::smtp},
    {Starttls::IMAP, "imap", "IMAP", detail::imap},
    {Starttls::POP3, "pop3", "POP3", detail::pop3},
    {Starttls::FTP, "ftp", "FTP", detail::ftp},
    {Starttls::LDAP, "ldap", "LDAP", detail::ldap},
    {Starttls::XMPPClient, "xmpp", "XMPP", detail::xmppClient},
    {Starttls::XMPPServer, "xmpp-server", "XMPP (server)", detail::xmppServer},
    {Starttls::Postgres, "postgres", "PostgreSQL", detail::postgres},
    {Starttls::MySQL, "mysql", "MySQL", detail::mysql},
};

const Protocol* find(Starttls p) {
  for (const Protocol& x : kProtocols)
    if (x.p == p) return &x;
  return nullptr;
}

}  // namespace

Starttls starttlsByName(const std::string& name) {
  for (const Protocol& x : kProtocols)
    if (name == x.name) return x.p;
  return Starttls::None;
}

std::string starttlsName(Starttls p) {
  const Protocol* x = find(p);
  return x ? x->name : "";
}

std::string starttlsTitle(Starttls p) {
  const Protocol* x = find(p);
  return x ? x->title : "";
}

std::string starttlsNames(const std::string& lastJoin) {
  std::string out;
  size_t n = std::size(kProtocols);
  for (size_t i = 0; i < n; i++)
    out += (i == 0 ? "" : i + 1 == n ? lastJoin : ", ") + std::string(kProtocols[i].name);
  return out;
}

Error startTLS(const platform::Socket& s, Starttls protocol, const std::string& remote,
               const platform::Deadline& deadline, Duration limit, const std::string& domain) {
  const Protocol* x = find(protocol);
  if (!x) return std::nullopt;
  detail::Reader in(s, deadline, limit);
  Error e = x->run(s, in, deadline, domain);
  if (!e && !in.clean()) e = "the server sent more after its reply to STARTTLS";
  if (!e) return std::nullopt;
  return std::string(x->title) + " with " + remote + ": " + *e;
}

}  // namespace tessaro::tls
