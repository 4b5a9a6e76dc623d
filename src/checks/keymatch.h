// The private-key match (-key), the fixed chain file (-fix) and the served chain (-save-chain).
#pragma once

#include <string>

#include "common/result.h"
#include "record/record.h"

namespace tessaro {

Result<bool> keyMatches(const Certificate& leaf, const std::string& path);
Error writeFix(const Analysis& a, const std::string& path);
// The certificates exactly as the server sent them (or the file held them), in order, as PEM.
Error writeSentChain(const Analysis& a, const std::string& path);

}  // namespace tessaro
