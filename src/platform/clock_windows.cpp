#include <windows.h>

#include <cctype>
#include <cstdlib>
#include <string>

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

namespace {

// The names in TZ itself ("CET-1CEST", "<+0330>-3:30"): msvcrt.dll, which the
// program links, has no _get_tzname, and its _tzname may keep fewer letters.
std::string zoneNameFromTZ(const std::string& tz, bool dst) {
  size_t i = tz.size() > 0 && tz[0] == ':' ? 1 : 0;
  auto name = [&]() {
    size_t start = i;
    if (i < tz.size() && tz[i] == '<') {
      size_t end = tz.find('>', i);
      if (end == std::string::npos) return std::string();
      i = end + 1;
      return tz.substr(start + 1, end - start - 1);
    }
    while (i < tz.size() && std::isalpha((unsigned char)tz[i])) i++;
    return tz.substr(start, i - start);
  };
  std::string standard = name();
  while (i < tz.size() && (std::isdigit((unsigned char)tz[i]) || tz[i] == '+' || tz[i] == '-' || tz[i] == ':')) i++;
  std::string daylight = name();
  return dst && !daylight.empty() ? daylight : standard;
}

}  // namespace

LocalTime toLocal(int64_t t) {
  _tzset();
  __time64_t tt = t;
  LocalTime l;
  _localtime64_s(&l.tm, &tt);
  std::tm wall = l.tm;
  l.offset = long(_mkgmtime64(&wall) - tt);
  bool dst = l.tm.tm_isdst > 0;
  if (auto tzEnv = getEnv("TZ")) {
    l.zone = zoneNameFromTZ(*tzEnv, dst);
  } else {
    // Windows has no abbreviations: the zone's own name ("W. Europe Standard Time").
    TIME_ZONE_INFORMATION tz;
    if (GetTimeZoneInformation(&tz) != TIME_ZONE_ID_INVALID) l.zone = narrow(dst ? tz.DaylightName : tz.StandardName);
  }
  return l;
}

}  // namespace tessaro::platform
