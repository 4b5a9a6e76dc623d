#include "report/view.h"

#include <algorithm>
#include <map>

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

// The name of a family's map row: its summary's, else the family's own.
std::string familyTitle(const Analysis& a, const std::string& family, const std::string& lang) {
  for (auto& f : a.Families)
    if (f.Family == family) return familyName(f, lang);
  const FamilyFacts* facts = familyFacts(family);
  return facts ? facts->display : family;
}

MapCell mapCell(const VersionRow& r, bool handshakes, const std::string& lang) {
  const Coverage& c = *r.verdicts;
  MapCell m{r.label, c.countedVerdict(), handshakes ? r.connects : "", "", ""};
  if (ownSection(c.Family) && c.Version == kRouterOSWithoutStore) {
    m.verdict = "not-trusted";  // nothing to trust with until a CA is imported
    m.reason = tr(lang, "ros_import");
  } else if (m.verdict == "trusted") {
    if (c.ServedVerdict != "trusted") m.reason = tr(lang, "map_online_only");
  } else if (c.OnlineVerdict == "trusted") {
    m.reason = tr(lang, "gate_aia_only");
  } else {
    m.reason = r.why;
  }
  if (handshakes) m.connectReason = rendered(*r.connectKey, r.connectReason, lang);
  return m;
}

std::vector<MapRow> trustMap(const Analysis& a, const std::vector<VersionRow>& versions, bool handshakes,
                             const std::string& lang) {
  std::vector<MapRow> rows;
  for (const VersionRow& r : versions) {
    const std::string& family = r.verdicts->Family;
    auto row = std::find_if(rows.begin(), rows.end(), [&](const MapRow& m) { return m.family == family; });
    if (row == rows.end()) row = rows.insert(rows.end(), MapRow{family, familyTitle(a, family, lang), {}});
    row->cells.push_back(mapCell(r, handshakes, lang));
  }
  return rows;
}

// What a square's reader needs explained: its reason, and a handshake that does not simply work.
std::vector<std::string> legendTexts(const MapCell& c) {
  std::vector<std::string> texts;
  if (!c.reason.empty()) texts.push_back(c.reason);
  bool failing = !c.connects.empty() && c.connects != "yes";
  if (failing && !c.connectReason.empty() && c.connectReason != c.reason) texts.push_back(c.connectReason);
  return texts;
}

std::vector<MapReason> mapReasons(const std::vector<MapRow>& rows, const std::string& lang) {
  struct Run {
    std::string first, last;
    size_t row, start, next;  // where a square continues the run
  };
  std::vector<std::string> order;
  std::map<std::string, std::vector<Run>> runs;
  for (size_t r = 0; r < rows.size(); r++)
    for (size_t i = 0; i < rows[r].cells.size(); i++) {
      const MapCell& c = rows[r].cells[i];
      for (const std::string& text : legendTexts(c)) {
        std::vector<Run>& list = runs[text];
        if (list.empty()) order.push_back(text);
        if (!list.empty() && list.back().row == r && list.back().next == i)
          list.back().last = c.label, list.back().next = i + 1;
        else
          list.push_back({c.label, c.label, r, i, i + 1});
      }
    }
  std::vector<MapReason> out;
  for (const std::string& text : order) {
    MapReason reason{text, {}};
    for (const Run& run : runs[text]) {
      const MapRow& row = rows[run.row];
      // A whole family is named as one, not as its first and last version.
      bool whole = row.cells.size() > 1 && run.start == 0 && run.next == row.cells.size();
      reason.versions.push_back(whole ? tr(lang, "map_whole_family", {row.name})
                                : run.first == run.last ? run.first
                                                        : run.first + " – " + run.last);
    }
    out.push_back(std::move(reason));
  }
  return out;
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
  v.trustMap = trustMap(a, v.versions, v.connectColumns, lang);
  v.mapReasons = mapReasons(v.trustMap, lang);
  if (a.Source == "server") {
    v.captive.shown = true;
    v.captive.wholeChain = !a.Incomplete;
    if (a.Incomplete) v.captive.lost = captiveLost(a, lang);
  }
  return v;
}

}  // namespace tessaro
