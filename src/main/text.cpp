#include "main/text.h"

#include <ostream>

namespace tessaro {

void printText(const Analysis& a, bool, std::ostream& out) {
  out << "tessaro " << a.Version << " \u2014 " << a.Target << "\n";
}
std::vector<std::string> captiveLost(const Analysis&, const std::string&) { return {}; }

}  // namespace tessaro
