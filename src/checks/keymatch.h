// The private-key match (-key) and the fixed chain file (-fix).
#pragma once

#include <string>

#include "analysis/record.h"
#include "common/result.h"

namespace tessaro {

Result<bool> keyMatches(const Certificate& leaf, const std::string& path);
Error writeFix(const Analysis& a, const std::string& path);

}  // namespace tessaro
