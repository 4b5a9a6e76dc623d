// CAA lookup over DNS with our own query, climbing towards the parent domain.
#pragma once

#include <string>
#include <vector>

#include "common/result.h"
#include "record/record.h"

namespace tessaro {

struct CAAResult {
  std::vector<std::string> records;  // "tag value"
  std::string name;                  // where they were found
  Error error;
};

CAAResult lookupCAA(const std::string& host, Duration timeout);
// Looks CAA up for `host` and keeps the answer in the record for the checks.
void findCAA(Analysis& a, const std::string& host, Duration timeout);
Result<std::vector<std::string>> queryCAA(const std::string& name, Duration timeout);
std::vector<std::string> resolvers();

}  // namespace tessaro
