// The run driver: options, mode selection and the analysis sequence.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace tessaro {

// Runs the program on its arguments (without the program name); returns the exit status.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// RFC 3339 local time with seconds and the zone offset (Z in UTC).
std::string rfc3339Local(int64_t unixTime);

}  // namespace tessaro
