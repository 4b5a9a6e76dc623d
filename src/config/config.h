// Report header settings (report.json) and the report file's path.
#pragma once

#include <iosfwd>
#include <string>

#include "common/result.h"

namespace tessaro {

struct ReportConfig {
  std::string Company = "Tessaro";
  std::string Logo;
  std::string Contact;
  std::string Website;  // defaults to the maker's website
  std::string Footer;
  std::string Lang = "en";
  ReportConfig();
};

std::string configPath();
ReportConfig loadConfig();
Error reportSetup(std::istream& in, std::ostream& out);
Result<std::string> logoURI(const std::string& path);

// Path of the HTML report for the -report value and a base name; `now` is local time.
// An automatic name already taken gets -2, -3, ... before ".html"; a named file is replaced.
std::string reportPath(const std::string& report, const std::string& base, int64_t now);
// Absolute form of a path, or the path unchanged when that fails.
std::string absPath(const std::string& path);

}  // namespace tessaro
