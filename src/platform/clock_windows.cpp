#include <windows.h>

#include <cstdlib>

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/wide_windows.h"

namespace tessaro::platform {

int64_t fromUTC(const std::tm& utc) {
  std::tm copy = utc;
  return int64_t(_mkgmtime64(&copy));
}

std::tm toUTC(int64_t t) {
  __time64_t tt = t;
  std::tm tm{};
  _gmtime64_s(&tm, &tt);
  return tm;
}

LocalTime toLocal(int64_t t) {
  _tzset();
  __time64_t tt = t;
  LocalTime l;
  _localtime64_s(&l.tm, &tt);
  std::tm wall = l.tm;
  l.offset = long(_mkgmtime64(&wall) - tt);
  bool dst = l.tm.tm_isdst > 0;
  if (getEnv("TZ")) {
    // The C runtime's zone from TZ ("CET-1CEST"): its names are plain ASCII.
    char name[64] = "";
    size_t n = 0;
    if (_get_tzname(&n, name, sizeof name, dst ? 1 : 0) == 0) l.zone = name;
  } else {
    // Windows has no abbreviations: the zone's own name ("W. Europe Standard Time").
    TIME_ZONE_INFORMATION tz;
    if (GetTimeZoneInformation(&tz) != TIME_ZONE_ID_INVALID) l.zone = narrow(dst ? tz.DaylightName : tz.StandardName);
  }
  return l;
}

}  // namespace tessaro::platform
