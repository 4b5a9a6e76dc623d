// Calendar conversions the C library offers under different names on each
// system: UTC both ways, and local time with its offset and zone name.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace tessaro::platform {

// Seconds since 1970 of a UTC calendar time (timegm).
int64_t fromUTC(const std::tm& utc);
// The UTC calendar time of seconds since 1970 (gmtime_r).
std::tm toUTC(int64_t t);

struct LocalTime {
  std::tm tm{};
  long offset = 0;   // seconds east of UTC
  std::string zone;  // the zone's abbreviation ("CET"), or the system's name for it
};
LocalTime toLocal(int64_t t);

}  // namespace tessaro::platform
