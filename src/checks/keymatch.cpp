#include "checks/keymatch.h"

namespace tessaro {

Result<bool> keyMatches(const Certificate&, const std::string&) {
  return failure<bool>("private key check not available in this build");
}
Error writeFix(const Analysis&, const std::string&) { return "fixed chain file not available in this build"; }

}  // namespace tessaro
