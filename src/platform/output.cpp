#include "platform/output.h"

namespace tessaro::platform {

StandardOutput::StandardOutput() { setp(buffer_, buffer_ + sizeof buffer_); }

StandardOutput::~StandardOutput() { drain(); }

bool StandardOutput::drain() {
  size_t size = size_t(pptr() - pbase());
  setp(buffer_, buffer_ + sizeof buffer_);
  if (loss_ != OutputLoss::None) return false;
  if (size) loss_ = writeStandardOutput(buffer_, size, reason_);
  return loss_ == OutputLoss::None;
}

StandardOutput::int_type StandardOutput::overflow(int_type c) {
  if (!drain()) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int StandardOutput::sync() { return drain() ? 0 : -1; }

}  // namespace tessaro::platform
