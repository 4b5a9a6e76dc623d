#include "analysis/analyse.h"

namespace tessaro {

namespace {

struct Runs {
  // [first, last] index pairs of the runs of consecutive covered entries.
  std::vector<std::pair<size_t, size_t>> spans;
};

Runs coveredRuns(const std::vector<const Coverage*>& rows) {
  Runs r;
  for (size_t i = 0; i < rows.size(); i++) {
    if (rows[i]->real() != "trusted") continue;
    if (!r.spans.empty() && r.spans.back().second + 1 == i)
      r.spans.back().second = i;
    else
      r.spans.push_back({i, i});
  }
  return r;
}

}  // namespace

std::vector<FamilySummary> summarise(const std::vector<Coverage>& coverage, const std::string& lang) {
  static const std::pair<const char*, const char*> families[] = {
      {"android", "Android"}, {"apple", "iOS / macOS"}, {"windows", "Windows"},
      {"linux", "Linux"},     {"routeros", "RouterOS"},
      {"own", "Own roots"}};
  std::vector<FamilySummary> out;
  for (auto& [family, display] : families) {
    std::vector<const Coverage*> rows;
    for (auto& c : coverage)
      if (c.Family == family) rows.push_back(&c);
    if (rows.empty()) continue;
    size_t n = rows.size(), c = 0;
    for (auto* r : rows)
      if (r->real() == "trusted") c++;

    FamilySummary s;
    s.Family = family;
    s.Name = display;
    auto label = [&](size_t i) -> Arg { return rows[i]->Label; };
    if (n == 1) {
      s.State = c == 1 ? "all" : "none";
      s.key = {c == 1 ? "fam_current_yes" : "fam_current_no", {}};
    } else if (c == n) {
      s.State = "all";
      s.key = {"fam_all", {}};
    } else if (c == 0) {
      s.State = "none";
      s.key = {"fam_none", {}};
    } else {
      s.State = "some";
      Runs runs = coveredRuns(rows);
      auto [first, last] = runs.spans.back();
      if (last == n - 1) {
        s.key = {"fam_from", {label(first)}};
      } else if (runs.spans.size() == 1 && first == 0) {
        s.key = {"fam_upto", {label(last), label(last + 1)}};
      } else if (runs.spans.size() == 1) {
        s.key = {"fam_range", {label(first), label(last), label(last + 1)}};
      } else {
        std::string joined;
        for (auto& [f, l] : runs.spans)
          for (size_t i = f; i <= l; i++) joined += (joined.empty() ? "" : ", ") + rows[i]->Label;
        s.key = {"fam_only", {joined}};
      }
    }
    s.Text = tr(lang, s.key);
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace tessaro
