#include "fetch/probe.h"

namespace tessaro {

Result<tessaro::Served> fetchServed(const std::string&, const std::string&, Duration) {
  return failure<tessaro::Served>("server probe not available in this build");
}
std::string groupName(int code) { return std::to_string(code); }

}  // namespace tessaro
