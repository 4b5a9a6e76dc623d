// Data versions are UTC dates written YYYY-MM-DD; they compare as dates.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/result.h"

namespace tessaro {

// Days since 1970-01-01 of a version; nullopt unless it is a real date in
// exactly that form.
std::optional<int64_t> versionDay(std::string_view version);
// Why a bundle of this version is not taken at `now` (seconds since 1970):
// not a date, or dated more than two days after the clock; none when it is.
Error versionRefusal(std::string_view version, int64_t now);
// True when `candidate` is a later date than `inForce`; an in-force version
// that is no date counts as older than any date.
bool isNewerVersion(std::string_view candidate, std::string_view inForce);

}  // namespace tessaro
