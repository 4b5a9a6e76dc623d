// UTF-8 decoding by the strict rules (no overlong forms, no surrogates, at
// most U+10FFFF), shared by every writer that must treat bad bytes alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tessaro::utf8 {

// Length of the valid sequence starting at s[i] (1 to 4), or 0 when the bytes
// there are not valid UTF-8. `cp`, when given, receives the code point.
inline size_t sequence(std::string_view s, size_t i, uint32_t* cp = nullptr) {
  auto b = [&](size_t k) { return (unsigned char)s[k]; };
  unsigned char c = b(i);
  if (c < 0x80) {
    if (cp) *cp = c;
    return 1;
  }
  size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  uint32_t v = n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
  for (size_t k = 1; k < n; k++) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    v = v << 6 | (b(i + k) & 0x3F);
  }
  if ((n == 3 && v < 0x800) || (n == 4 && (v < 0x10000 || v > 0x10FFFF)) || (v >= 0xD800 && v <= 0xDFFF))
    return 0;
  if (cp) *cp = v;
  return n;
}

}  // namespace tessaro::utf8
