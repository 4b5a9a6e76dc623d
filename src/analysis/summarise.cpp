#include "analysis/analyse.h"

#include <tuple>

#include "store/families.h"

namespace tessaro {

namespace {

struct Runs {
  // [first, last] index pairs of the runs of consecutive covered entries.
  std::vector<std::pair<size_t, size_t>> spans;
};

Runs coveredRuns(const std::vector<const Coverage*>& rows) {
  Runs r;
  for (size_t i = 0; i < rows.size(); i++) {
    if (!rows[i]->works()) continue;
    if (!r.spans.empty() && r.spans.back().second + 1 == i)
      r.spans.back().second = i;
    else
      r.spans.push_back({i, i});
  }
  return r;
}

// The first part of a span's last label that differs from its first
// ("Debian 13" after "Debian 11" gives "13"); the whole label otherwise.
std::string spanEnd(const std::string& first, const std::string& last) {
  size_t sp = first.find(' ');
  if (sp != std::string::npos && last.compare(0, sp + 1, first, 0, sp + 1) == 0 &&
      last.find(' ', sp + 1) == std::string::npos)
    return last.substr(sp + 1);
  return last;
}

using Part = std::pair<std::string, NoteKey>;  // state and sentence

// Versions in order, oldest first: every one, none, or which.
Part versionsPart(const std::vector<const Coverage*>& rows) {
  size_t n = rows.size(), c = 0;
  for (auto* r : rows)
    if (r->works()) c++;
  auto label = [&](size_t i) -> Arg { return rows[i]->Label; };
  if (n == 1) return {c == 1 ? "all" : "none", {c == 1 ? "fam_current_yes" : "fam_current_no", {}}};
  if (c == n) return {"all", {"fam_all", {}}};
  if (c == 0) return {"none", {"fam_none", {}}};
  Runs runs = coveredRuns(rows);
  auto [first, last] = runs.spans.back();
  if (last == n - 1) return {"some", {"fam_from", {label(first)}}};
  if (runs.spans.size() == 1 && first == 0) return {"some", {"fam_upto", {label(last), label(last + 1)}}};
  if (runs.spans.size() == 1) return {"some", {"fam_range", {label(first), label(last), label(last + 1)}}};
  std::string joined;
  for (auto& [f, l] : runs.spans)
    for (size_t i = f; i <= l; i++) joined += (joined.empty() ? "" : ", ") + rows[i]->Label;
  return {"some", {"fam_only", {joined}}};
}

// Releases beside a current list name their span when they agree:
// "Debian 11 to 13: yes".
Part releasesPart(const std::vector<const Coverage*>& rows) {
  Part p = versionsPart(rows);
  if (p.first == "some") return p;
  bool yes = p.first == "all";
  const std::string &first = rows.front()->Label, &last = rows.back()->Label;
  if (rows.size() == 1) return {p.first, {yes ? "fam_named_yes" : "fam_named_no", {first}}};
  return {p.first, {yes ? "fam_releases_yes" : "fam_releases_no", {first, spanEnd(first, last)}}};
}

// The current list, yes or no, with what removed it; the list's name is
// put in front when the sentence is rendered.
NoteKey listPart(const Coverage& list) {
  if (list.works()) return {"fam_named_yes", {}};
  if (list.countedVerdict() == "trusted") return {"fam_named_no", {}};
  for (const NoteKey& k : list.whyKeys) {
    if (k.key == "p_no_web") return {"fam_list_no_web", {}};
    if (k.key == "p_distrust" && k.args.size() == 2) return {"fam_list_no_distrust", {k.args[1]}};
  }
  return {"fam_named_no", {}};
}

// One version as the handshake notes see it.
struct NoteRow {
  const std::string& label;
  bool trusted;
  const std::string& connects;
  const NoteKey& reason;
};

// "Android 7.0–9"; labels that differ in more than a last word keep both
// whole ("iOS 7 – iOS 12.1.3 / macOS 10.14.3").
std::string versionSpan(const std::string& first, const std::string& last) {
  if (first == last) return first;
  std::string end = spanEnd(first, last);
  return end != last ? first + "–" + end : first + " – " + last;
}

// Runs of consecutive trusted versions whose handshake fails, or is not
// known, for the same reason.
std::vector<HandshakeNote> handshakeNotes(const std::vector<NoteRow>& rows) {
  std::vector<HandshakeNote> out;
  auto noted = [](const NoteRow& r) { return r.trusted && (r.connects == "no" || r.connects == "unknown"); };
  for (size_t i = 0; i < rows.size();) {
    if (!noted(rows[i])) {
      i++;
      continue;
    }
    size_t j = i + 1;
    while (j < rows.size() && noted(rows[j]) && rows[j].connects == rows[i].connects &&
           rows[j].reason.key == rows[i].reason.key && rows[j].reason.args == rows[i].reason.args)
      j++;
    out.push_back({rows[i].connects == "no" ? "fam_no_connect" : "fam_connect_unknown",
                   versionSpan(rows[i].label, rows[j - 1].label), rows[i].reason});
    i = j;
  }
  return out;
}

}  // namespace

std::string summaryText(const FamilySummary& s, const std::string& lang) {
  std::string text = tr(lang, s.key);
  const FamilyFacts* facts = familyFacts(s.Family);
  if (s.listKey.key.empty() || !facts || !facts->currentListName) return text;
  std::vector<Arg> args = s.listKey.args;
  args.insert(args.begin(), tr(lang, facts->currentListName));
  return text + "; " + tr(lang, s.listKey.key, args);
}

std::string noteText(const HandshakeNote& n, const std::string& lang) {
  return tr(lang, n.key, {n.versions, tr(lang, n.reason)});
}

std::vector<FamilySummary> summarise(const std::vector<Coverage>& coverage, const std::string& lang) {
  return summarise(coverage, {}, lang);
}

std::vector<FamilySummary> summarise(const std::vector<Coverage>& coverage,
                                     const std::vector<SharedStoreVersion>& sharedStore, const std::string& lang) {
  std::vector<FamilySummary> out;
  for (const auto& facts : families()) {
    const std::string family = facts.name, display = facts.display;
    std::vector<const Coverage*> rows, releases;
    const Coverage* list = nullptr;
    for (auto& c : coverage) {
      if (c.Family != family) continue;
      rows.push_back(&c);
      if (isCurrentList(family, c.Version))
        list = &c;
      else
        releases.push_back(&c);
    }
    if (rows.empty()) continue;

    FamilySummary s;
    s.Family = family;
    s.Name = display;
    if (list && !releases.empty()) {
      auto [releasesState, releasesKey] = releasesPart(releases);
      s.key = releasesKey;
      s.listKey = listPart(*list);
      s.State = releasesState == (list->works() ? "all" : "none") ? releasesState : "some";
    } else {
      std::tie(s.State, s.key) = versionsPart(rows);
    }
    s.Text = summaryText(s, lang);

    // The versions sharing a single store stand for it in the notes.
    std::vector<NoteRow> noteRows;
    for (auto& o : sharedStore) {
      if (o.Family != family) continue;
      const Coverage* shared = nullptr;
      for (auto* r : rows)
        if (r->Version == o.Store) shared = r;
      noteRows.push_back({o.Label, shared && shared->countedVerdict() == "trusted", o.Connects, o.connectKey});
    }
    if (noteRows.empty())
      for (auto* r : rows) noteRows.push_back({r->Label, r->countedVerdict() == "trusted", r->Connects, r->connectKey});
    s.notes = handshakeNotes(noteRows);
    for (auto& n : s.notes) s.Handshake.push_back(noteText(n, lang));
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<std::string> captiveLost(const Analysis& a, const std::string& lang) {
  std::vector<std::string> out;
  for (const auto& facts : families()) {
    if (!facts.downloadsIntermediates) continue;
    const std::string family = facts.name, display = facts.display;
    int64_t total = 0, lost = 0;
    for (auto& c : a.Coverage) {
      if (c.Family != family) continue;
      total++;
      if (c.OnlineVerdict == "trusted" && c.ServedVerdict != "trusted") lost++;
    }
    if (lost == 0) continue;
    out.push_back(total == 1 ? std::string(display) : tr(lang, "captive_fam", {std::string(display), lost, total}));
  }
  return out;
}

}  // namespace tessaro
