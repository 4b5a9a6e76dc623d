#include "main/classify.h"

#include <algorithm>
#include <cctype>

#include "common/strings.h"
#include "platform/files.h"
#include "platform/net.h"

namespace tessaro {

namespace {

// "http://" stays a way of naming the site: the probe speaks TLS on 443 all the same.
const TargetScheme kSchemes[] = {
    {"https", "443"},
    {"http", "443"},
    {"smtp", "25", tls::Starttls::SMTP, false},
    {"submission", "587", tls::Starttls::SMTP, false},
    {"imap", "143", tls::Starttls::IMAP, false},
    {"pop3", "110", tls::Starttls::POP3, false},
    {"ftp", "21", tls::Starttls::FTP, false},
    {"ldap", "389", tls::Starttls::LDAP, false},
    {"xmpp", "5222", tls::Starttls::XMPPClient, false},
    {"xmpp-server", "5269", tls::Starttls::XMPPServer, false},
    {"postgres", "5432", tls::Starttls::Postgres, false},
    {"postgresql", "5432", tls::Starttls::Postgres, false},
    {"mysql", "3306", tls::Starttls::MySQL, false},
    {"smtps", "465", tls::Starttls::None, false},
    {"imaps", "993", tls::Starttls::None, false},
    {"pop3s", "995", tls::Starttls::None, false},
};

using strings::lower;

bool endsWithNoCase(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && lower(s.substr(s.size() - suffix.size())) == suffix;
}

// The scheme name before "://" when the text starts with one (RFC 3986 syntax).
std::string schemeOf(const std::string& t) {
  size_t sep = t.find("://");
  if (sep == std::string::npos || sep == 0 || !std::isalpha((unsigned char)t[0])) return "";
  for (size_t i = 0; i < sep; i++) {
    unsigned char c = (unsigned char)t[i];
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return "";
  }
  return t.substr(0, sep);
}

// Host and port at the last colon, brackets around an IPv6 host; `port` when none is written.
std::pair<std::string, std::string> splitHostPort(std::string t, const std::string& port) {
  if (size_t cut = t.find_first_of("/?#"); cut != std::string::npos) t = t.substr(0, cut);
  size_t last = t.rfind(':');
  auto count = [&](char c) { return (size_t)std::count(t.begin(), t.end(), c); };
  if (last != std::string::npos) {
    std::string hostPart = t.substr(0, last), portPart = t.substr(last + 1);
    if (t[0] != '[') {
      if (count(':') == 1 && count('[') == 0 && count(']') == 0) return {hostPart, portPart};
    } else {
      size_t close = t.find(']');
      if (close != std::string::npos && close + 1 == last && count('[') == 1 && count(']') == 1)
        return {t.substr(1, close - 1), portPart};
    }
  }
  size_t b = t.find_first_not_of("[]");
  if (b == std::string::npos) return {"", port};
  size_t e = t.find_last_not_of("[]");
  return {t.substr(b, e - b + 1), port};
}

// 1 to 65535 in decimal, without a sign; 0 otherwise.
unsigned portNumber(const std::string& p) {
  if (p.empty() || p.size() > 5 || !std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  unsigned n = (unsigned)std::stoul(p);
  return n <= 65535 ? n : 0;
}

// What is wrong with the host[:port] part (before any path) of a server
// target, in words the user can act on; empty when it has the right shape.
std::string malformedAddress(std::string t) {
  if (size_t cut = t.find_first_of("/?#"); cut != std::string::npos) t = t.substr(0, cut);
  if (t.find('@') != std::string::npos) return "a user name has no place in a target: give host[:port]";
  if (t.empty() || t[0] == '[') {
    size_t close = t.find(']');
    if (close == std::string::npos) return t.empty() ? "" : "no closing ] after the IPv6 address";
    std::string inside = t.substr(1, close - 1), after = t.substr(close + 1);
    if (!inside.empty() && !platform::isIPAddress(inside)) return "brackets hold an IPv6 address only";
    if (!after.empty() && after[0] != ':') return "write the port after the brackets with a colon: [address]:port";
    return "";
  }
  size_t colons = (size_t)std::count(t.begin(), t.end(), ':');
  if (colons < 2) return "";
  std::string before = t.substr(0, t.rfind(':')), last = t.substr(t.rfind(':') + 1);
  // A bare IPv6 address whose last group could be a port ("fe80::1:443")
  // names two different servers: only brackets tell which.
  bool portAfter = platform::isIPAddress(before) && portNumber(last);
  if (platform::isIPAddress(t)) {
    if (!portAfter) return "";
    return "an IPv6 address and a port? write [" + before + "]:" + last + " for port " + last + ", or [" + t +
           "] for the address";
  }
  if (portAfter) return "an IPv6 address with a port goes in brackets: [" + before + "]:" + last;
  return "more than one colon: write host:port, or [address]:port for an IPv6 address";
}

Target failed(std::string text, int status) {
  Target t;
  t.error = std::move(text);
  t.status = status;
  return t;
}

}  // namespace

PathKind pathKind(const std::string& p) {
  switch (platform::fileKind(p)) {
    case platform::FileKind::Other: return PathKind::File;
    case platform::FileKind::Directory: return PathKind::Folder;
    default: return PathKind::None;
  }
}

const TargetScheme* findScheme(const std::string& name) {
  std::string n = lower(name);
  for (const TargetScheme& s : kSchemes)
    if (n == s.name) return &s;
  return nullptr;
}

// A DNS name (letters, digits, hyphens, underscores; labels of 1 to 63; at
// most 253 in all; a final dot allowed), not an address: it goes into the
// handshake, the DNS queries and the log search address.
bool hostName(std::string n) {
  if (!n.empty() && n.back() == '.') n.pop_back();
  if (n.empty() || n.size() > 253 || platform::isIPAddress(n)) return false;
  size_t label = 0;
  for (char c : n) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    if (!isalnum((unsigned char)c) && c != '-' && c != '_') return false;
    if (++label > 63) return false;
  }
  return label > 0;
}

bool looksLikePath(const std::string& t) {
  if (t.find_first_of("/\\") != std::string::npos) return true;
  if (!t.empty() && (t[0] == '.' || t[0] == '~')) return true;
  for (const char* ext : {".pem", ".crt", ".cer", ".der", ".p7b", ".p7c", ".key"})
    if (endsWithNoCase(t, ext)) return true;
  return false;
}

std::pair<std::string, std::string> splitTarget(std::string t) {
  if (t.rfind("https://", 0) == 0) t = t.substr(8);
  if (t.rfind("http://", 0) == 0) t = t.substr(7);
  return splitHostPort(t, "443");
}

Target classifyTarget(const std::string& text, PathKind onDisk) {
  Target t;
  if (onDisk == PathKind::File) {
    t.kind = Target::Kind::File;
    return t;
  }
  std::string rest = text;
  std::string scheme = schemeOf(text);
  if (!scheme.empty()) {
    t.scheme = findScheme(scheme);
    if (!t.scheme)
      return failed(text + ": " + scheme + ":// is not supported: give https://site, host[:port] or a certificate file",
                    2);
    rest = text.substr(scheme.size() + 3);
    if (rest.rfind("http://", 0) == 0) rest = rest.substr(7);  // as splitTarget has always done
  } else if (looksLikePath(text)) {
    if (onDisk == PathKind::Folder) return failed(text + ": is a folder, not a certificate file", 1);
    return failed(text + ": no such file (a server is written host[:port] or https://host)", 1);
  }
  if (std::string why = malformedAddress(rest); !why.empty()) return failed(text + ": " + why, 2);
  auto [host, port] = splitHostPort(rest, t.scheme ? t.scheme->port : "443");
  if (host.empty()) return failed(text + ": no host name", 2);
  if (!hostName(host) && !platform::isIPAddress(host))
    return failed(text + ": \"" + host + "\" is neither a host name nor an IP address", 2);
  unsigned n = portNumber(port);
  if (!n) return failed(text + ": invalid port \"" + port + "\": a number from 1 to 65535", 2);
  t.kind = Target::Kind::Server;
  t.host = host;
  t.port = std::to_string(n);
  return t;
}

}  // namespace tessaro
