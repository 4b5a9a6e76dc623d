// The self-contained HTML report.
#pragma once

#include <string>

#include "analysis/record.h"
#include "common/result.h"

namespace tessaro {

Error writeReport(const Analysis& a, const std::string& path, const std::string& lang,
                  const std::string& customer, const std::string& note);

}  // namespace tessaro
