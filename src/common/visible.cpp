#include "common/visible.h"

#include "common/utf8.h"

namespace tessaro {

bool hiddenCodePoint(uint32_t cp) {
  auto in = [cp](uint32_t lo, uint32_t hi) { return cp >= lo && cp <= hi; };
  return cp < 0x20 || in(0x7F, 0x9F) ||
         cp == 0xAD ||                        // soft hyphen
         cp == 0x61C || cp == 0x180E ||       // Arabic letter mark, Mongolian vowel separator
         in(0x200B, 0x200F) ||                // zero-width space and joiners, LRM, RLM
         in(0x2028, 0x202E) ||                // line and paragraph separators, embeddings, overrides
         in(0x2060, 0x206F) ||                // word joiner, invisible operators, isolates, deprecated formats
         cp == 0xFEFF || in(0xFFF9, 0xFFFB) ||  // byte-order mark, interlinear annotation
         cp == 0xE0001 || in(0xE0020, 0xE007F);  // tags
}

std::string visible(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  auto esc = [](std::string& out, const char* prefix, uint32_t v, int digits) {
    out += prefix;
    for (int d = digits - 1; d >= 0; d--) out += hex[(v >> (4 * d)) & 15];
  };
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0;
    size_t len = utf8::sequence(s, i, &cp);
    if (len == 0) {
      esc(out, "\\x", (unsigned char)s[i], 2);
      i++;
    } else if (!hiddenCodePoint(cp)) {
      out.append(s, i, len);
      i += len;
    } else if (cp < 0x80) {
      esc(out, "\\x", cp, 2);
      i += len;
    } else {
      esc(out, cp > 0xFFFF ? "\\U" : "\\u", cp, cp > 0xFFFF ? 8 : 4);
      i += len;
    }
  }
  return out;
}

}  // namespace tessaro
