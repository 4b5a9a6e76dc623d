#include "analysis/analyse.h"

#include "checks/checks.h"

namespace tessaro {

void analyse(Analysis& a, const std::string& host, const std::string&, Duration timeout) {
  a.leafC = a.served.front();
  a.Leaf = certInfo(*a.leafC);
  a.Chain.clear();
  for (auto& c : a.served) a.Chain.push_back(certInfo(*c));
  a.full = a.served;
  a.Checks = checks(a, host, (int64_t)time(nullptr), timeout);
}

}  // namespace tessaro
