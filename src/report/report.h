// The self-contained HTML report.
#pragma once

#include <string>

#include "common/result.h"
#include "record/record.h"

namespace tessaro {

Error writeReport(const Analysis& a, const std::string& path, const std::string& lang,
                  const std::string& customer, const std::string& note);

}  // namespace tessaro
