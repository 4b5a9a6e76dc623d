// The terminal report.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "record/record.h"

namespace tessaro {

// How the report is laid out: lines folded to `width` columns, marks in
// colour, the verdict line in `lang`.
struct TextStyle {
  size_t width = 80;
  bool colour = false;
  std::string lang = "en";
};

void printText(const Analysis& a, bool all, std::ostream& out, const TextStyle& style = {});

}  // namespace tessaro
