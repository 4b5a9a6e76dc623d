#include "bundle/dataversion.h"

#include <gtest/gtest.h>

#include <ctime>

using namespace tessaro;

namespace {

int64_t at(int y, int m, int d, int hour) {
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = m - 1;
  t.tm_mday = d;
  t.tm_hour = hour;
  return int64_t(timegm(&t));
}

}  // namespace

TEST(DataVersion, OnlyRealDatesUpToTwoDaysAheadAreTaken) {
  const int64_t now = at(2027, 1, 4, 23);
  struct Case {
    const char* version;
    const char* refusal;  // empty: taken
  } cases[] = {
      {"2027-01-04", ""},
      {"2000-01-01", ""},
      {"2027-01-06", ""},
      {"2024-02-29", ""},
      {"2027-01-07", "version 2027-01-07 is dated after the machine's clock"},
      {"9999-12-31", "version 9999-12-31 is dated after the machine's clock"},
      {"zzzz", "version \"zzzz\" is not a date (YYYY-MM-DD)"},
      {"2099-99-99", "version \"2099-99-99\" is not a date (YYYY-MM-DD)"},
      {"2023-02-29", "version \"2023-02-29\" is not a date (YYYY-MM-DD)"},
      {"2027-00-10", "version \"2027-00-10\" is not a date (YYYY-MM-DD)"},
      {"2027-01-32", "version \"2027-01-32\" is not a date (YYYY-MM-DD)"},
      {"2027-1-4", "version \"2027-1-4\" is not a date (YYYY-MM-DD)"},
      {"+027-01-04", "version \"+027-01-04\" is not a date (YYYY-MM-DD)"},
      {"2027-01-04\n", "version \"2027-01-04\n\" is not a date (YYYY-MM-DD)"},
      {"2026-12-19-1", "version \"2026-12-19-1\" is not a date (YYYY-MM-DD)"},
  };
  for (const auto& c : cases) EXPECT_EQ(versionRefusal(c.version, now).value_or(""), c.refusal) << c.version;
  EXPECT_EQ(versionRefusal("2027-01-06", at(2027, 1, 4, 0)), std::nullopt) << "the whole first day";
}

TEST(DataVersion, ComparesAsDates) {
  EXPECT_TRUE(isNewerVersion("2027-01-02", "2026-12-31"));
  EXPECT_FALSE(isNewerVersion("2026-12-31", "2026-12-31"));
  EXPECT_FALSE(isNewerVersion("2026-12-30", "2026-12-31"));
  EXPECT_FALSE(isNewerVersion("zzzz", "2026-12-31")) << "no date is never newer, though it sorts after as text";
  EXPECT_TRUE(isNewerVersion("2000-01-01", "local build")) << "an in-force version that is no date is older";
}
