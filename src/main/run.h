// The run driver: options, mode selection and the analysis sequence.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tessaro {

class RootData;

// Runs the program on its arguments (without the program name); returns the
// exit status. `keep`, when given, gets the run's root data, so that the
// caller may leave its teardown to the end of the process.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        std::shared_ptr<const RootData>* keep = nullptr);

// RFC 3339 local time with seconds and the zone offset (Z in UTC).
std::string rfc3339Local(int64_t unixTime);

}  // namespace tessaro
