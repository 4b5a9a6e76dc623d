// A minimal DER reader: walks tag-length-value elements over a byte span
// without copying. Only definite lengths (DER forbids the others).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tessaro::der {

using View = std::span<const uint8_t>;

struct Element {
  uint8_t tag = 0;  // the identifier octet (low tag numbers only)
  View content;     // the value bytes
  View whole;       // tag, length and value
};

// Reads one element at the start of `in`; nullopt when it does not fit.
std::optional<Element> read(View in);

// Walks the elements of a constructed value one after the other.
class Reader {
 public:
  explicit Reader(View in) : rest_(in) {}
  bool empty() const { return rest_.empty(); }
  View rest() const { return rest_; }
  // Next element of any tag, or nullopt (and the reader is spent) when malformed.
  std::optional<Element> next();
  // Next element only when it carries `tag`; otherwise nothing is consumed.
  std::optional<Element> nextIf(uint8_t tag);

 private:
  View rest_;
};

inline constexpr uint8_t kInteger = 0x02;
inline constexpr uint8_t kBitString = 0x03;
inline constexpr uint8_t kOctetString = 0x04;
inline constexpr uint8_t kOID = 0x06;
inline constexpr uint8_t kSequence = 0x30;
inline constexpr uint8_t kSet = 0x31;
inline constexpr uint8_t kContext0 = 0xA0;  // [0] constructed

}  // namespace tessaro::der
