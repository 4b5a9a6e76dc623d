#include "config/config.h"

#include "build_settings.h"

namespace tessaro {

ReportConfig::ReportConfig() : Website(settings::website) {}

std::string configPath() { return ""; }
ReportConfig loadConfig() { return ReportConfig(); }
Error reportSetup(std::istream&, std::ostream&) { return "report setup not available in this build"; }
Result<std::string> logoURI(const std::string&) { return failure<std::string>("not available"); }

}  // namespace tessaro
