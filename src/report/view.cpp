#include "report/view.h"

#include <algorithm>

#include "analysis/analyse.h"
#include "store/families.h"

namespace tessaro {

const char* verdictMark(const std::string& v) { return v == "trusted" ? "✓" : v == "ask" ? "?" : "✗"; }

const char* connectMark(const std::string& c) { return c == "yes" ? "✓" : c == "no" ? "✗" : "?"; }

const char* levelMark(const std::string& l) {
  return l == "ok" ? "✓" : l == "bad" ? "✗" : l == "warn" ? "⚠" : "·";
}

ReportView reportView(const Analysis& a, const std::string& lang) {
  ReportView v;
  v.connectColumns =
      std::any_of(a.Coverage.begin(), a.Coverage.end(), [](const Coverage& c) { return !c.Connects.empty(); });
  for (auto& c : a.Coverage) {
    std::string why = c.Full != "trusted" && !c.Why.empty() ? c.Why.front() : "";
    v.versions.push_back({c.Label, &c, c.Connects, &c.connectKey, c.ConnectReason, why});
    // Versions that share this store follow it, with their own handshake.
    for (auto& o : a.Others)
      if (o.Family == c.Family && o.Store == c.Version)
        v.versions.push_back({o.Label, &c, o.Connects, &o.connectKey, o.ConnectReason, why});
  }
  for (auto& c : a.Coverage) {
    if (!ownSection(c.Family)) continue;
    std::string version = c.Label.rfind("RouterOS ", 0) == 0 ? c.Label.substr(9) : c.Label;
    v.routerOS.push_back({version, c.real(), c.Version == kRouterOSWithoutStore});
  }
  if (a.Source == "server") {
    v.captive.shown = true;
    v.captive.wholeChain = !a.Incomplete;
    if (a.Incomplete) v.captive.lost = captiveLost(a, lang);
  }
  return v;
}

}  // namespace tessaro
