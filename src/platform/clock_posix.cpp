#include "platform/clock.h"

namespace tessaro::platform {

int64_t fromUTC(const std::tm& utc) {
  std::tm copy = utc;
  return int64_t(timegm(&copy));
}

std::tm toUTC(int64_t t) {
  time_t tt = time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  return tm;
}

LocalTime toLocal(int64_t t) {
  tzset();  // localtime_r need not look at TZ again
  time_t tt = time_t(t);
  LocalTime l;
  localtime_r(&tt, &l.tm);
  l.offset = l.tm.tm_gmtoff;
  l.zone = l.tm.tm_zone ? l.tm.tm_zone : "";
  return l;
}

}  // namespace tessaro::platform
