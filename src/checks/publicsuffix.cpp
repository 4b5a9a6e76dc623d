#include "checks/publicsuffix.h"

#include <string_view>
#include <unordered_set>

extern "C" const unsigned char tessaro_psl_begin[], tessaro_psl_end[];

namespace tessaro {

namespace {

struct Rules {
  std::unordered_set<std::string_view> plain, wild, exception;  // "co.uk"; "ck" of "*.ck"; "www.ck" of "!www.ck"
};

// Only the ICANN section: Chromium's VerifyHostname refuses wildcards on
// ICANN registry suffixes (*.com, *.co.uk) and allows them under private
// ones (*.appspot.com), net/cert/x509_certificate.cc.
Rules load() {
  Rules r;
  std::string_view text((const char*)tessaro_psl_begin, (size_t)(tessaro_psl_end - tessaro_psl_begin));
  bool icann = false;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.starts_with("//")) {
      if (line.find("===BEGIN ICANN DOMAINS===") != std::string_view::npos) icann = true;
      if (line.find("===END ICANN DOMAINS===") != std::string_view::npos) icann = false;
      continue;
    }
    // A rule is the line up to its first white space.
    if (size_t ws = line.find_first_of(" \t\r"); ws != std::string_view::npos) line = line.substr(0, ws);
    if (!icann || line.empty()) continue;
    if (line.starts_with("!"))
      r.exception.insert(line.substr(1));
    else if (line.starts_with("*."))
      r.wild.insert(line.substr(2));
    else
      r.plain.insert(line);
  }
  return r;
}

const Rules& rules() {
  static const Rules r = load();
  return r;
}

}  // namespace

bool isPublicSuffix(const std::string& domain) {
  if (domain.empty()) return false;
  const Rules& r = rules();
  std::string_view d = domain;
  // An exception rule makes the name registrable.
  if (r.exception.count(d)) return false;
  if (r.plain.count(d)) return true;
  size_t dot = d.find('.');
  // One label: the implicit "*" rule.
  if (dot == std::string_view::npos) return true;
  return r.wild.count(d.substr(dot + 1)) > 0;
}

}  // namespace tessaro
