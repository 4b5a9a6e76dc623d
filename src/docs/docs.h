// The built-in manual and word wrapping.
#pragma once

#include <iosfwd>
#include <string>

namespace tessaro {

void printManual(std::ostream& out);
// Word-wraps to `width` bytes per line (without the indent); the last line has no line end.
std::string wrap(const std::string& text, int width, const std::string& indent);

}  // namespace tessaro
