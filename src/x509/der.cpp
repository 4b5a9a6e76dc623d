#include "x509/der.h"

namespace tessaro::der {

std::optional<Element> read(View in) {
  if (in.size() < 2) return std::nullopt;
  uint8_t tag = in[0];
  if ((tag & 0x1F) == 0x1F) return std::nullopt;  // high tag numbers never occur here
  size_t pos = 1;
  size_t len = in[pos++];
  if (len & 0x80) {
    size_t n = len & 0x7F;
    if (n == 0 || n > sizeof(size_t) || pos + n > in.size()) return std::nullopt;
    len = 0;
    for (size_t i = 0; i < n; i++) len = (len << 8) | in[pos++];
  }
  if (len > in.size() - pos) return std::nullopt;
  Element e;
  e.tag = tag;
  e.content = in.subspan(pos, len);
  e.whole = in.subspan(0, pos + len);
  return e;
}

std::optional<Element> Reader::next() {
  auto e = read(rest_);
  if (!e) {
    rest_ = {};
    return std::nullopt;
  }
  rest_ = rest_.subspan(e->whole.size());
  return e;
}

std::optional<Element> Reader::nextIf(uint8_t tag) {
  if (rest_.empty() || rest_[0] != tag) return std::nullopt;
  return next();
}

}  // namespace tessaro::der
