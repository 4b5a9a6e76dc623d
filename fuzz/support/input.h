// Splits one fuzz input into the pieces a target needs, never reading past
// its end (missing bytes read as zero, missing text as empty).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzzinput {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
  bool empty() const { return p_ == end_; }
  // Text up to the next `sep` byte (consumed) or the end.
  std::string until(uint8_t sep) {
    const uint8_t* s = p_;
    while (p_ < end_ && *p_ != sep) p_++;
    std::string out((const char*)s, (size_t)(p_ - s));
    if (p_ < end_) p_++;
    return out;
  }
  std::string rest() {
    std::string out((const char*)p_, (size_t)(end_ - p_));
    p_ = end_;
    return out;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// The pieces of a NUL-separated input, as an argument vector.
inline std::vector<std::string> splitNul(const uint8_t* data, size_t size) {
  Input in(data, size);
  std::vector<std::string> out;
  while (!in.empty()) out.push_back(in.until(0));
  return out;
}

}  // namespace fuzzinput
