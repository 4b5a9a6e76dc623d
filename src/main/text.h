// The terminal report.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "analysis/record.h"

namespace tessaro {

void printText(const Analysis& a, bool all, std::ostream& out);
// Families that open the site online but not behind a captive portal.
std::vector<std::string> captiveLost(const Analysis& a, const std::string& lang);

}  // namespace tessaro
