#include "tls/starttls.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

namespace tessaro::tls {

namespace {

// Replies before TLS are a few lines; a server that sends more is not one to
// wait for. EHLO replies with many extensions stay well below this.
constexpr size_t kMaxBytes = 64 * 1024;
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

// Printable ASCII only: the text reaches terminals and reports.
std::string quoted(const std::string& line) {
  std::string out;
  for (char c : line) {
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

// Reads CRLF- (or LF-) terminated lines, never more than kMaxBytes in all.
class Lines {
 public:
  Lines(const platform::Socket& s, const platform::Deadline& deadline, Duration limit)
      : s_(s), deadline_(deadline), limit_(limit) {}

  // The next line without its line end; `waitingFor` names what is expected
  // ("greeting", "reply to EHLO") for the error texts.
  Result<std::string> next(const std::string& waitingFor) {
    for (;;) {
      if (size_t nl = buf_.find('\n'); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return {line, std::nullopt};
      }
      if (total_ >= kMaxBytes)
        return failure<std::string>("the server sent more than " + std::to_string(kMaxBytes / 1024) +
                                    " KiB without ending its " + waitingFor);
      char chunk[4096];
      size_t room = std::min(sizeof chunk, kMaxBytes - total_);
      auto n = platform::receiveSome(s_, chunk, room, deadline_);
      if (!n.ok()) {
        if (*n.error == "i/o timeout") return failure<std::string>("no " + waitingFor + " within " + limitText(limit_));
        return failure<std::string>("reading the " + waitingFor + ": " + *n.error);
      }
      if (n.value == 0) return failure<std::string>("the server closed the connection before its " + waitingFor);
      total_ += n.value;
      buf_.append(chunk, n.value);
    }
  }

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

struct Reply {
  int code = 0;
  std::vector<std::string> lines;  // the text after the code and separator
  std::string last;                // the final line, whole
};

// An SMTP reply: "250-..." lines, then "250 ..." (RFC 5321 section 4.2).
Result<Reply> smtpReply(Lines& in, const std::string& waitingFor) {
  Reply r;
  for (;;) {
    auto line = in.next(waitingFor);
    if (!line.ok()) return failure<Reply>(*line.error);
    const std::string& l = line.value;
    bool shaped = l.size() >= 3 && isdigit((unsigned char)l[0]) && isdigit((unsigned char)l[1]) &&
                  isdigit((unsigned char)l[2]) && (l.size() == 3 || l[3] == ' ' || l[3] == '-');
    if (!shaped) return failure<Reply>("the " + waitingFor + " is not an SMTP reply: " + quoted(l));
    int code = std::stoi(l.substr(0, 3));
    if (r.code && code != r.code) return failure<Reply>("the " + waitingFor + " mixes reply codes: " + quoted(l));
    r.code = code;
    r.lines.push_back(l.size() > 4 ? l.substr(4) : "");
    if (l.size() == 3 || l[3] == ' ') {
      r.last = l;
      return {r, std::nullopt};
    }
  }
}

Error send(const platform::Socket& s, const std::string& verb, const std::string& line,
           const platform::Deadline& deadline) {
  platform::NoBrokenPipeSignal guard;
  std::string command = line + "\r\n";
  if (Error e = platform::sendAll(s, command.data(), command.size(), deadline)) return "sending " + verb + ": " + *e;
  return std::nullopt;
}

Error smtp(const platform::Socket& s, Lines& in, const platform::Deadline& deadline) {
  auto greeting = smtpReply(in, "greeting");
  if (!greeting.ok()) return greeting.error;
  if (greeting.value.code != 220) return "the server's greeting was an error: " + quoted(greeting.value.last);
  // The client names itself; a reserved name says honestly that it is no mail host.
  if (Error e = send(s, "EHLO", "EHLO tessaro.invalid", deadline)) return e;
  auto ehlo = smtpReply(in, "reply to EHLO");
  if (!ehlo.ok()) return ehlo.error;
  if (ehlo.value.code != 250) return "the server refused EHLO: " + quoted(ehlo.value.last);
  bool offered = false;
  for (size_t i = 1; i < ehlo.value.lines.size(); i++) {  // the first line is the server's name
    const std::string& kw = ehlo.value.lines[i];
    if (startsNoCase(kw, "STARTTLS") && (kw.size() == 8 || kw[8] == ' ')) offered = true;
  }
  if (!offered) return std::string("the server does not offer STARTTLS (it is missing from the EHLO reply)");
  if (Error e = send(s, "STARTTLS", "STARTTLS", deadline)) return e;
  auto go = smtpReply(in, "reply to STARTTLS");
  if (!go.ok()) return go.error;
  if (go.value.code != 220) return "the server refused STARTTLS: " + quoted(go.value.last);
  return std::nullopt;
}

Error imap(const platform::Socket& s, Lines& in, const platform::Deadline& deadline) {
  auto greeting = in.next("greeting");
  if (!greeting.ok()) return greeting.error;
  const std::string& g = greeting.value;
  if (startsNoCase(g, "* PREAUTH"))
    return "the server's greeting logs the client in already (PREAUTH), so STARTTLS is not allowed: " + quoted(g);
  if (!startsNoCase(g, "* OK")) return "the server's greeting was an error: " + quoted(g);
  if (Error e = send(s, "STARTTLS", "a001 STARTTLS", deadline)) return e;
  for (;;) {  // untagged lines may come before the tagged answer
    auto line = in.next("reply to STARTTLS");
    if (!line.ok()) return line.error;
    const std::string& l = line.value;
    if (startsNoCase(l, "* BYE")) return "the server refused STARTTLS: " + quoted(l);
    if (startsNoCase(l, "* ")) continue;
    if (startsNoCase(l, "a001 OK")) return std::nullopt;
    return "the server refused STARTTLS: " + quoted(l);
  }
}

Error pop3(const platform::Socket& s, Lines& in, const platform::Deadline& deadline) {
  auto greeting = in.next("greeting");
  if (!greeting.ok()) return greeting.error;
  if (!startsNoCase(greeting.value, "+OK")) return "the server's greeting was an error: " + quoted(greeting.value);
  if (Error e = send(s, "STLS", "STLS", deadline)) return e;
  auto reply = in.next("reply to STLS");
  if (!reply.ok()) return reply.error;
  if (!startsNoCase(reply.value, "+OK")) return "the server refused STARTTLS (STLS): " + quoted(reply.value);
  return std::nullopt;
}

}  // namespace

Starttls starttlsByName(const std::string& name) {
  if (name == "smtp") return Starttls::SMTP;
  if (name == "imap") return Starttls::IMAP;
  if (name == "pop3") return Starttls::POP3;
  return Starttls::None;
}

std::string starttlsName(Starttls p) {
  switch (p) {
    case Starttls::SMTP: return "smtp";
    case Starttls::IMAP: return "imap";
    case Starttls::POP3: return "pop3";
    case Starttls::None: break;
  }
  return "";
}

Error startTLS(const platform::Socket& s, Starttls protocol, const std::string& remote,
               const platform::Deadline& deadline, Duration limit) {
  if (protocol == Starttls::None) return std::nullopt;
  Lines in(s, deadline, limit);
  Error e = protocol == Starttls::SMTP ? smtp(s, in, deadline)
            : protocol == Starttls::IMAP ? imap(s, in, deadline)
                                         : pop3(s, in, deadline);
  if (!e && !in.clean()) e = "the server sent more after its reply to STARTTLS";
  if (!e) return std::nullopt;
  std::string name = starttlsName(protocol);
  for (auto& c : name) c = char(toupper((unsigned char)c));
  return name + " with " + remote + ": " + *e;
}

}  // namespace tessaro::tls
