// The line protocols: SMTP, IMAP, POP3 and FTP.
#include <cctype>
#include <vector>

#include "tls/starttls_io.h"

namespace tessaro::tls::detail {

namespace {

struct Reply {
  int code = 0;
  std::vector<std::string> lines;  // the text after the code and separator
  std::string last;                // the final line, whole
};

bool codeLine(const std::string& l) {
  return l.size() >= 3 && isdigit((unsigned char)l[0]) && isdigit((unsigned char)l[1]) &&
         isdigit((unsigned char)l[2]) && (l.size() == 3 || l[3] == ' ' || l[3] == '-');
}

// An SMTP reply: "250-..." lines, then "250 ..." (RFC 5321 section 4.2).
Result<Reply> smtpReply(Reader& in, const std::string& waitingFor) {
  Reply r;
  for (;;) {
    auto line = in.line(waitingFor);
    if (!line.ok()) return failure<Reply>(*line.error);
    const std::string& l = line.value;
    if (!codeLine(l)) return failure<Reply>("the " + waitingFor + " is not an SMTP reply: " + quoted(l));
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

// An FTP reply (RFC 959 section 4.2): "220-..." opens a multi-line reply
// whose inner lines are free text, closed by the line "220 ...". Preliminary
// 1xx replies ("120 ready in 5 minutes") are read past.
Result<Reply> ftpReply(Reader& in, const std::string& waitingFor) {
  for (;;) {
    auto first = in.line(waitingFor);
    if (!first.ok()) return failure<Reply>(*first.error);
    const std::string& l = first.value;
    if (!codeLine(l)) return failure<Reply>("the " + waitingFor + " is not an FTP reply: " + quoted(l));
    Reply r;
    r.code = std::stoi(l.substr(0, 3));
    r.last = l;
    if (l.size() > 3 && l[3] == '-') {
      for (std::string end = l.substr(0, 3) + " ";;) {
        auto next = in.line(waitingFor);
        if (!next.ok()) return failure<Reply>(*next.error);
        if (next.value.compare(0, 4, end) == 0) {
          r.last = next.value;
          break;
        }
      }
    }
    if (r.code >= 200) return {r, std::nullopt};
  }
}

}  // namespace

Error smtp(const platform::Socket& s, Reader& in, const platform::Deadline& deadline, const std::string&) {
  auto greeting = smtpReply(in, "greeting");
  if (!greeting.ok()) return greeting.error;
  if (greeting.value.code != 220) return "the server's greeting was an error: " + quoted(greeting.value.last);
  // The client names itself; a reserved name says honestly that it is no mail host.
  if (Error e = sendLine(s, "EHLO", "EHLO tessaro.invalid", deadline)) return e;
  auto ehlo = smtpReply(in, "reply to EHLO");
  if (!ehlo.ok()) return ehlo.error;
  if (ehlo.value.code != 250) return "the server refused EHLO: " + quoted(ehlo.value.last);
  bool offered = false;
  for (size_t i = 1; i < ehlo.value.lines.size(); i++) {  // the first line is the server's name
    const std::string& kw = ehlo.value.lines[i];
    if (startsNoCase(kw, "STARTTLS") && (kw.size() == 8 || kw[8] == ' ')) offered = true;
  }
  if (!offered) return std::string("the server does not offer STARTTLS (it is missing from the EHLO reply)");
  if (Error e = sendLine(s, "STARTTLS", "STARTTLS", deadline)) return e;
  auto go = smtpReply(in, "reply to STARTTLS");
  if (!go.ok()) return go.error;
  if (go.value.code != 220) return "the server refused STARTTLS: " + quoted(go.value.last);
  return std::nullopt;
}

Error imap(const platform::Socket& s, Reader& in, const platform::Deadline& deadline, const std::string&) {
  auto greeting = in.line("greeting");
  if (!greeting.ok()) return greeting.error;
  const std::string& g = greeting.value;
  if (startsNoCase(g, "* PREAUTH"))
    return "the server's greeting logs the client in already (PREAUTH), so STARTTLS is not allowed: " + quoted(g);
  if (!startsNoCase(g, "* OK")) return "the server's greeting was an error: " + quoted(g);
  if (Error e = sendLine(s, "STARTTLS", "a001 STARTTLS", deadline)) return e;
  for (;;) {  // untagged lines may come before the tagged answer
    auto line = in.line("reply to STARTTLS");
    if (!line.ok()) return line.error;
    const std::string& l = line.value;
    if (startsNoCase(l, "* BYE")) return "the server refused STARTTLS: " + quoted(l);
    if (startsNoCase(l, "* ")) continue;
    if (startsNoCase(l, "a001 OK")) return std::nullopt;
    return "the server refused STARTTLS: " + quoted(l);
  }
}

Error pop3(const platform::Socket& s, Reader& in, const platform::Deadline& deadline, const std::string&) {
  auto greeting = in.line("greeting");
  if (!greeting.ok()) return greeting.error;
  if (!startsNoCase(greeting.value, "+OK")) return "the server's greeting was an error: " + quoted(greeting.value);
  if (Error e = sendLine(s, "STLS", "STLS", deadline)) return e;
  auto reply = in.line("reply to STLS");
  if (!reply.ok()) return reply.error;
  if (!startsNoCase(reply.value, "+OK")) return "the server refused STARTTLS (STLS): " + quoted(reply.value);
  return std::nullopt;
}

Error ftp(const platform::Socket& s, Reader& in, const platform::Deadline& deadline, const std::string&) {
  auto greeting = ftpReply(in, "greeting");
  if (!greeting.ok()) return greeting.error;
  if (greeting.value.code != 220) return "the server's greeting was an error: " + quoted(greeting.value.last);
  if (Error e = sendLine(s, "AUTH TLS", "AUTH TLS", deadline)) return e;
  auto reply = ftpReply(in, "reply to AUTH TLS");
  if (!reply.ok()) return reply.error;
  // 234: "Security data exchange complete" starts the handshake (RFC 4217 section 4).
  if (reply.value.code != 234) return "the server refused AUTH TLS: " + quoted(reply.value.last);
  return std::nullopt;
}

}  // namespace tessaro::tls::detail
