#include "bundle/dataversion.h"

#include <cctype>
#include <chrono>
#include <string>

namespace tessaro {

namespace {

// A publisher a day ahead in its own zone, and a clock a little behind, are
// still in time; a later date is a bundle made to outlast the next update.
constexpr int64_t kMaxDaysAhead = 2;

std::optional<unsigned> digits(std::string_view s) {
  unsigned v = 0;
  for (char c : s) {
    if (!std::isdigit((unsigned char)c)) return std::nullopt;
    v = v * 10 + unsigned(c - '0');
  }
  return v;
}

}  // namespace

std::optional<int64_t> versionDay(std::string_view v) {
  if (v.size() != 10 || v[4] != '-' || v[7] != '-') return std::nullopt;
  auto y = digits(v.substr(0, 4)), m = digits(v.substr(5, 2)), d = digits(v.substr(8, 2));
  if (!y || !m || !d) return std::nullopt;
  std::chrono::year_month_day date{std::chrono::year(int(*y)), std::chrono::month(*m), std::chrono::day(*d)};
  if (!date.ok()) return std::nullopt;
  return int64_t(std::chrono::sys_days(date).time_since_epoch().count());
}

Error versionRefusal(std::string_view version, int64_t now) {
  auto day = versionDay(version);
  if (!day) return "version \"" + std::string(version) + "\" is not a date (YYYY-MM-DD)";
  int64_t today = now >= 0 ? now / 86400 : (now - 86399) / 86400;
  if (*day - today > kMaxDaysAhead) return "version " + std::string(version) + " is dated after the machine's clock";
  return std::nullopt;
}

bool isNewerVersion(std::string_view candidate, std::string_view inForce) {
  auto c = versionDay(candidate);
  if (!c) return false;
  auto f = versionDay(inForce);
  return !f || *c > *f;
}

}  // namespace tessaro
