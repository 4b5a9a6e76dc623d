// The terminal report.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "record/record.h"

namespace tessaro {

void printText(const Analysis& a, bool all, std::ostream& out);

}  // namespace tessaro
