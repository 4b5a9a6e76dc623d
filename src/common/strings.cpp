#include "common/strings.h"

namespace tessaro::strings {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

template <class Pred>
std::string_view trimIf(std::string_view s, Pred p) {
  while (!s.empty() && p(s.front())) s.remove_prefix(1);
  while (!s.empty() && p(s.back())) s.remove_suffix(1);
  return s;
}

bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); i++) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  for (size_t start = 0;;) {
    size_t at = s.find(sep, start);
    out.emplace_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

std::string_view trimView(std::string_view s) { return trimIf(s, isSpace); }

std::string trim(std::string_view s) { return std::string(trimView(s)); }

std::string trimBlanks(std::string_view s) { return std::string(trimIf(s, isBlank)); }

std::string lower(std::string_view in) {
  std::string s(in);
  for (char& c : s)
    if (isUpper(c)) c = char(c - 'A' + 'a');
  return s;
}

std::string upper(std::string_view in) {
  std::string s(in);
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string lowerInitial(std::string s) {
  if (!s.empty() && isUpper(s[0]) && (s.size() < 2 || !isUpper(s[1]))) s[0] = char(s[0] - 'A' + 'a');
  return s;
}

}  // namespace tessaro::strings
