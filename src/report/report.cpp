#include "report/report.h"

namespace tessaro {

Error writeReport(const Analysis&, const std::string&, const std::string&, const std::string&, const std::string&) {
  return "HTML report not available in this build";
}

}  // namespace tessaro
