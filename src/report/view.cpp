#include "report/view.h"

#include <algorithm>

#include "analysis/analyse.h"
#include "messages/messages.h"
#include "store/families.h"

namespace tessaro {

const char* verdictMark(const std::string& v) { return v == "trusted" ? "✓" : v == "ask" ? "?" : "✗"; }

const char* connectMark(const std::string& c) { return c == "yes" ? "✓" : c == "no" ? "✗" : "?"; }

const char* levelMark(const std::string& l) {
  return l == "ok" ? "✓" : l == "bad" ? "✗" : l == "warn" ? "⚠" : "·";
}

const char* statusMark(const std::string& s) { return s == "good" ? "✓" : s == "bad" ? "✗" : "⚠"; }

std::string rendered(const NoteKey& k, const std::string& stored, const std::string& lang) {
  return k.key.empty() ? stored : tr(lang, k);
}

std::string originText(const std::string& origin, const std::string& lang) {
  return hasMessage("origin_" + origin) ? tr(lang, "origin_" + origin) : origin;
}

std::string versionCount(int64_t n, const std::string& lang) {
  return tr(lang, n == 1 ? "chain_1" : "chain_n", {n});
}

std::string familyName(const FamilySummary& f, const std::string& lang) {
  return hasMessage("family_" + f.Family) ? tr(lang, "family_" + f.Family) : f.Name;
}

namespace {

Headline headline(const Analysis& a, const std::string& lang) {
  auto t = [&](const std::string& key, const std::vector<Arg>& args = {}) { return tr(lang, key, args); };
  Headline h;
  bool bad = false;
  // A missing intermediate has a headline of its own, below a bad check's.
  for (auto& c : a.Checks)
    bad = bad || (c.Level == "bad" && c.key.key != "c_incomplete" && c.key.key != "c_incomplete_file");
  for (auto& f : a.Families)
    if (f.State != "all" && !ownSection(f.Family)) h.leftOut.push_back(familyName(f, lang));
  const Check* nameBad = nullptr;
  for (auto& c : a.Checks)
    if (c.key.key == "c_name_bad" && !c.key.args.empty()) nameBad = &c;
  // A name the certificate does not cover fails every client, whatever the stores say.
  if (nameBad) h.status = "bad", h.text = t("h_name_bad", {nameBad->key.args.front()});
  else if (bad) h.status = "bad", h.text = t("h_bad");
  else if (a.Incomplete) h.status = "warn", h.text = t("h_incomplete");
  else if (h.leftOut.empty()) h.status = "good", h.text = t("h_good");
  else h.status = "warn", h.text = t("h_some");
  return h;
}

}  // namespace

ReportView reportView(const Analysis& a, const std::string& lang) {
  ReportView v;
  v.headline = headline(a, lang);
  v.connectColumns =
      std::any_of(a.Coverage.begin(), a.Coverage.end(), [](const Coverage& c) { return !c.Connects.empty(); });
  for (auto& c : a.Coverage) {
    std::string why = c.OnlineVerdict != "trusted" && !c.Why.empty() ? c.Why.front() : "";
    // The user's own store is named in words; every other label is a product's name.
    std::string label = hasMessage("store_" + c.Family) ? tr(lang, "store_" + c.Family) : c.Label;
    v.versions.push_back({label, &c, c.Connects, &c.connectKey, c.ConnectReason, why});
    // Versions that share this store follow it, with their own handshake.
    for (auto& o : a.SharedStoreVersions)
      if (o.Family == c.Family && o.Store == c.Version)
        v.versions.push_back({o.Label, &c, o.Connects, &o.connectKey, o.ConnectReason, why});
  }
  for (auto& c : a.Coverage) {
    if (!ownSection(c.Family)) continue;
    std::string version = c.Label.rfind("RouterOS ", 0) == 0 ? c.Label.substr(9) : c.Label;
    v.routerOS.push_back({version, c.countedVerdict(), c.Version == kRouterOSWithoutStore});
  }
  if (a.Source == "server") {
    v.captive.shown = true;
    v.captive.wholeChain = !a.Incomplete;
    if (a.Incomplete) v.captive.lost = captiveLost(a, lang);
  }
  return v;
}

}  // namespace tessaro
