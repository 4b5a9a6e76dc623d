#include "checks/checks.h"

namespace tessaro {

Check makeCheck(const std::string& level, const std::string& key, std::vector<Arg> args) {
  Check c;
  c.Level = level;
  c.Text = tr("en", key, args);
  c.key = noteKey{key, std::move(args)};
  return c;
}

std::vector<Check> checks(Analysis&, const std::string&, int64_t, Duration) { return {}; }

}  // namespace tessaro
