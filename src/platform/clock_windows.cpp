#include <windows.h>

#include <cctype>
#include <cstdlib>
#include <optional>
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

// TZ as POSIX reads it ("CET-1CEST,M3.5.0,M10.5.0/3"), read here because the
// C runtime applies US daylight rules to every TZ and mingw has no library
// that reads the rules.
struct Rule {
  char kind = 'M';  // 'J': day 1-365 without Feb 29; 'D': day 0-365; 'M': month.week.weekday
  int a = 0, b = 0, c = 0;
  long time = 7200;  // seconds after local midnight
};

struct PosixZone {
  std::string stdName, dstName;
  long stdOffset = 0, dstOffset = 0;  // seconds east of UTC
  bool hasDst = false;
  Rule start, end;
};

int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  unsigned yoe = unsigned(y - era * 400);
  unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The day (since 1970) on which a rule falls in year y.
int64_t ruleDay(const Rule& r, int64_t y) {
  int64_t jan1 = daysFromCivil(y, 1, 1);
  if (r.kind == 'J') return jan1 + r.a - 1 + (leap(y) && r.a >= 60 ? 1 : 0);
  if (r.kind == 'D') return jan1 + r.a;
  static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int length = lengths[r.a - 1] + (r.a == 2 && leap(y) ? 1 : 0);
  int64_t first = daysFromCivil(y, unsigned(r.a), 1);
  int firstWeekday = int(((first % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  int day = 1 + (r.c - firstWeekday + 7) % 7 + (r.b - 1) * 7;
  while (day > length) day -= 7;
  return first + day - 1;
}

class Reader {
 public:
  explicit Reader(const std::string& s) : s_(s) {}
  bool done() const { return i_ == s_.size(); }
  bool take(char c) {
    if (i_ < s_.size() && s_[i_] == c) return ++i_, true;
    return false;
  }
  std::optional<std::string> name() {
    if (take('<')) {
      size_t end = s_.find('>', i_);
      if (end == std::string::npos) return std::nullopt;
      std::string n = s_.substr(i_, end - i_);
      i_ = end + 1;
      return n.size() >= 3 ? std::optional(n) : std::nullopt;
    }
    size_t start = i_;
    while (i_ < s_.size() && std::isalpha((unsigned char)s_[i_])) i_++;
    if (i_ - start < 3) return std::nullopt;
    return s_.substr(start, i_ - start);
  }
  std::optional<long> number(long max) {
    size_t start = i_;
    long n = 0;
    while (i_ < s_.size() && std::isdigit((unsigned char)s_[i_]) && n <= max) n = n * 10 + (s_[i_++] - '0');
    if (i_ == start || n > max) return std::nullopt;
    return n;
  }
  // [+-]hh[:mm[:ss]] in seconds; hours up to 167 as rules' times allow.
  std::optional<long> duration() {
    long sign = take('-') ? -1 : (take('+'), 1);
    auto h = number(167);
    if (!h) return std::nullopt;
    long secs = *h * 3600;
    for (long unit : {60L, 1L}) {
      if (!take(':')) break;
      auto v = number(59);
      if (!v) return std::nullopt;
      secs += *v * unit;
    }
    return sign * secs;
  }
  std::optional<Rule> rule() {
    Rule r;
    if (take('M')) {
      auto m = number(12);
      auto w = m && take('.') ? number(5) : std::nullopt;
      auto d = w && take('.') ? number(6) : std::nullopt;
      if (!d || *m < 1 || *w < 1) return std::nullopt;
      r = {'M', int(*m), int(*w), int(*d)};
    } else {
      bool julian = take('J');
      auto n = number(365);
      if (!n || (julian && *n < 1)) return std::nullopt;
      r = {julian ? 'J' : 'D', int(*n)};
    }
    if (take('/')) {
      auto t = duration();
      if (!t) return std::nullopt;
      r.time = *t;
    }
    return r;
  }

 private:
  const std::string& s_;
  size_t i_ = 0;
};

std::optional<PosixZone> parsePosixTZ(const std::string& tz) {
  Reader r(tz);
  PosixZone z;
  auto stdName = r.name();
  if (!stdName) return std::nullopt;
  z.stdName = *stdName;
  if (r.done()) {
    // Only these names mean a zone without an offset.
    if (z.stdName != "UTC" && z.stdName != "GMT") return std::nullopt;
    return z;
  }
  auto off = r.duration();
  if (!off) return std::nullopt;
  z.stdOffset = z.dstOffset = -*off;  // TZ counts hours west
  if (r.done()) return z;
  auto dstName = r.name();
  if (!dstName) return std::nullopt;
  z.hasDst = true;
  z.dstName = *dstName;
  z.dstOffset = z.stdOffset + 3600;
  if (!r.done() && !r.take(',')) {
    auto d = r.duration();
    if (!d || (!r.done() && !r.take(','))) return std::nullopt;
    z.dstOffset = -*d;
  }
  if (r.done()) {
    // No rules: the US ones, as the C libraries assume.
    z.start = {'M', 3, 2, 0};
    z.end = {'M', 11, 1, 0};
    return z;
  }
  auto start = r.rule();
  auto end = start && r.take(',') ? r.rule() : std::nullopt;
  if (!end || !r.done()) return std::nullopt;
  z.start = *start;
  z.end = *end;
  return z;
}

bool inDaylight(const PosixZone& z, int64_t t) {
  if (!z.hasDst) return false;
  int64_t year = toUTC(t + z.stdOffset).tm_year + 1900;
  // The start is given in standard time, the end in daylight time.
  int64_t start = ruleDay(z.start, year) * 86400 + z.start.time - z.stdOffset;
  int64_t end = ruleDay(z.end, year) * 86400 + z.end.time - z.dstOffset;
  return start < end ? (t >= start && t < end) : !(t >= end && t < start);
}

}  // namespace

// TZ when it is a POSIX zone, else the system's time zone (a name such as
// "Europe/Rome" has no meaning to Windows).
LocalTime toLocal(int64_t t) {
  LocalTime l;
  if (auto tzEnv = getEnv("TZ")) {
    std::string tz = *tzEnv;
    if (!tz.empty() && tz[0] == ':') tz.erase(0, 1);
    if (auto z = parsePosixTZ(tz)) {
      bool dst = inDaylight(*z, t);
      l.offset = dst ? z->dstOffset : z->stdOffset;
      l.tm = toUTC(t + l.offset);
      l.tm.tm_isdst = dst;
      l.zone = dst ? z->dstName : z->stdName;
      return l;
    }
  }
  std::tm utc = toUTC(t);
  SYSTEMTIME st{WORD(utc.tm_year + 1900), WORD(utc.tm_mon + 1), WORD(utc.tm_wday), WORD(utc.tm_mday),
                WORD(utc.tm_hour), WORD(utc.tm_min), WORD(utc.tm_sec), 0};
  // This year's rules of the system's zone (wine lacks SystemTimeToTzSpecificLocalTimeEx).
  TIME_ZONE_INFORMATION zone{};
  SYSTEMTIME local;
  if (!GetTimeZoneInformationForYear(st.wYear, nullptr, &zone) || !SystemTimeToTzSpecificLocalTime(&zone, &st, &local)) {
    l.tm = utc;
    l.zone = "UTC";
    return l;
  }
  std::tm wall{};
  wall.tm_year = local.wYear - 1900;
  wall.tm_mon = local.wMonth - 1;
  wall.tm_mday = local.wDay;
  wall.tm_hour = local.wHour;
  wall.tm_min = local.wMinute;
  wall.tm_sec = local.wSecond;
  int64_t wallSeconds = fromUTC(wall);
  l.offset = long(wallSeconds - t);
  l.tm = toUTC(wallSeconds);  // with its weekday and day of the year
  // Windows has no abbreviations: the zone's own name ("W. Europe Standard Time").
  bool dst = l.offset != -(zone.Bias + zone.StandardBias) * 60L;
  l.tm.tm_isdst = dst;
  l.zone = narrow(dst ? zone.DaylightName : zone.StandardName);
  return l;
}

}  // namespace tessaro::platform
