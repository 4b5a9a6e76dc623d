#include "common/strings.h"
#include "x509/pem.h"

#include <algorithm>
#include <string_view>

namespace tessaro::pem {

namespace {

using SV = std::string_view;

SV view(ByteView b) { return SV((const char*)b.data(), b.size()); }

// One line without its end and trailing spaces/tabs/CRs, and what follows it.
std::pair<SV, SV> getLine(SV s) {
  size_t i = s.find('\n');
  SV line, rest = s.substr(s.size());  // empty, but still pointing into s
  if (i == SV::npos) {
    line = s;
  } else {
    line = s.substr(0, i);
    rest = s.substr(i + 1);
  }
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
  return {line, rest};
}

SV trim(SV s) { return strings::trimView(s); }

}  // namespace

std::optional<Bytes> base64Decode(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  for (char c : text)
    if (c != '\r' && c != '\n') s += c;
  if (s.size() % 4 != 0) return std::nullopt;
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  Bytes out;
  out.reserve(s.size() / 4 * 3);
  for (size_t i = 0; i < s.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; k++) {
      char c = s[i + k];
      if (c == '=') {
        if (i + 4 != s.size() || k < 2) return std::nullopt;
        pad++;
        v[k] = 0;
        continue;
      }
      if (pad) return std::nullopt;  // data after fill
      v[k] = val(c);
      if (v[k] < 0) return std::nullopt;
    }
    uint32_t n = (uint32_t)v[0] << 18 | (uint32_t)v[1] << 12 | (uint32_t)v[2] << 6 | (uint32_t)v[3];
    out.push_back((uint8_t)(n >> 16));
    if (pad < 2) out.push_back((uint8_t)(n >> 8));
    if (pad < 1) out.push_back((uint8_t)n);
    // Unused bits of the last group must be zero, as strict decoders demand.
    if ((pad == 1 && (n & 0xFF)) || (pad == 2 && (n & 0xFFFF))) return std::nullopt;
  }
  return out;
}

std::string base64Encode(ByteView d) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((d.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < d.size(); i += 3) {
    uint32_t n = (uint32_t)d[i] << 16 | (uint32_t)d[i + 1] << 8 | d[i + 2];
    out += a[n >> 18];
    out += a[(n >> 12) & 63];
    out += a[(n >> 6) & 63];
    out += a[n & 63];
  }
  if (i < d.size()) {
    uint32_t n = (uint32_t)d[i] << 16 | (i + 1 < d.size() ? (uint32_t)d[i + 1] << 8 : 0);
    out += a[n >> 18];
    out += a[(n >> 12) & 63];
    out += i + 1 < d.size() ? a[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<Block> next(ByteView& restBytes) {
  static constexpr SV kStart = "\n-----BEGIN ", kEnd = "\n-----END ", kDashes = "-----";
  SV data = view(restBytes);
  SV rest = data;
  for (;;) {
    if (rest.substr(0, kStart.size() - 1) == kStart.substr(1)) {
      rest.remove_prefix(kStart.size() - 1);
    } else if (size_t i = rest.find(kStart); i != SV::npos) {
      rest.remove_prefix(i + kStart.size());
    } else {
      restBytes = ByteView();
      return std::nullopt;
    }
    auto [typeLine, afterType] = getLine(rest);
    rest = afterType;
    if (typeLine.size() < kDashes.size() || typeLine.substr(typeLine.size() - kDashes.size()) != kDashes) continue;
    typeLine.remove_suffix(kDashes.size());
    Block b;
    b.type = std::string(typeLine);
    bool truncated = false;
    for (;;) {  // headers
      if (rest.empty()) {
        truncated = true;
        break;
      }
      auto [line, nextLine] = getLine(rest);
      size_t colon = line.find(':');
      if (colon == SV::npos) break;
      b.headers[std::string(trim(line.substr(0, colon)))] = std::string(trim(line.substr(colon + 1)));
      rest = nextLine;
    }
    if (truncated) {
      restBytes = ByteView();
      return std::nullopt;
    }
    size_t endIndex, endTrailer;
    if (b.headers.empty() && rest.substr(0, kEnd.size() - 1) == kEnd.substr(1)) {
      endIndex = 0;
      endTrailer = kEnd.size() - 1;
    } else {
      endIndex = rest.find(kEnd);
      if (endIndex == SV::npos) continue;
      endTrailer = endIndex + kEnd.size();
    }
    SV trailer = rest.substr(endTrailer);
    size_t trailerLen = typeLine.size() + kDashes.size();
    if (trailer.size() < trailerLen) continue;
    SV restOfEnd = trailer.substr(trailerLen);
    trailer = trailer.substr(0, trailerLen);
    if (trailer.substr(0, typeLine.size()) != typeLine || trailer.substr(typeLine.size()) != kDashes) continue;
    if (!getLine(restOfEnd).first.empty()) continue;
    std::string body;
    for (char c : rest.substr(0, endIndex))
      if (c != ' ' && c != '\t') body += c;
    auto bytes = base64Decode(body);
    if (!bytes) continue;
    b.bytes = std::move(*bytes);
    SV after = getLine(rest.substr(endIndex + kEnd.size() - 1)).second;
    restBytes = restBytes.subspan((size_t)(after.data() - data.data()));
    if (after.empty()) restBytes = ByteView();
    return b;
  }
}

}  // namespace tessaro::pem
