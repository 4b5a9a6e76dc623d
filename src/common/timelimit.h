// The bounds of the time limit for each connection (-t).
#pragma once

#include <chrono>
#include <string>

#include "common/result.h"

namespace tessaro {

// Waits are counted in whole milliseconds, so a shorter limit (zero or less
// above all) fails every exchange at once and reads as a broken chain; a
// limit beyond minutes only hides a server that never answers.
inline constexpr Duration kShortestTimeout = std::chrono::milliseconds(1);
inline constexpr Duration kLongestTimeout = std::chrono::minutes(10);
inline constexpr const char* kTimeoutBounds = "from 1ms to 10m";

// Empty, or why `limit` cannot be the time limit.
inline std::string timeoutProblem(Duration limit) {
  if (limit >= kShortestTimeout && limit <= kLongestTimeout) return "";
  return std::string("a time limit ") + kTimeoutBounds;
}

}  // namespace tessaro
