// A batch's outcome as one block of the Prometheus text exposition format,
// as node_exporter's textfile collector reads it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "record/record.h"

namespace tessaro {

// What the block says of one target: a few numbers, so a long batch keeps
// no records.
struct TargetMetrics {
  std::string target, name;
  bool analysed = false;
  std::optional<int64_t> expiryDays;  // whole days to the leaf's expiry, negative once expired
  struct Family {
    int64_t versions = 0, trusted = 0;
    std::optional<int64_t> connects;  // server targets only
  };
  std::map<std::string, Family> families;
  std::map<std::string, int64_t> checks;  // per level
};

TargetMetrics targetMetrics(const Analysis& a, const std::string& name, int64_t now);
TargetMetrics failedMetrics(const std::string& target, const std::string& name);

// Every metric once, with its help and type, then a sample per target.
std::string metricsBlock(const std::vector<TargetMetrics>& targets);

}  // namespace tessaro
