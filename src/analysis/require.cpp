#include "analysis/require.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "common/strings.h"
#include "messages/messages.h"
#include "store/families.h"
#include "store/store.h"

namespace tessaro {

namespace {

// Every name an item may give: the families, each followed by its parts.
std::vector<std::string> itemFamilies() {
  std::vector<std::string> out;
  for (const FamilyFacts& f : families()) {
    out.push_back(f.name);
    out.insert(out.end(), f.parts.begin(), f.parts.end());
  }
  return out;
}

bool oneList(const std::string& family) {
  const FamilyFacts* f = familyFacts(family);
  return f && f->oneList;
}

using strings::lower;

// Digits separated by single dots: 7, 7.1.1, 10.14.
bool versionText(const std::string& v) {
  if (v.empty() || v.front() == '.' || v.back() == '.' || v.find("..") != std::string::npos) return false;
  for (char c : v)
    if (!std::isdigit((unsigned char)c) && c != '.') return false;
  return v.size() <= 32;
}

// Versions compare number by number, a missing number counting as 0 (7 = 7.0).
int compare(const std::vector<int64_t>& a, const std::vector<int64_t>& b) {
  for (size_t i = 0; i < a.size() || i < b.size(); i++) {
    int64_t x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// The version of a coverage row as the item's family reads it; false when the
// row is not of that family (or, for ios and macos, has no such part).
bool versionOf(const std::string& family, const Coverage& c, std::vector<int64_t>& out) {
  if (family == "ios" || family == "macos") {
    if (c.Family != "apple") return false;
    const std::string& l = c.Label;
    if (family == "ios") {
      if (l.rfind("iOS ", 0) != 0) return false;
      out = nums(l.substr(4, l.find(" /") - 4));
      return true;
    }
    for (const char* mark : {"macOS ", "OS X "})
      if (size_t at = l.find(mark); at != std::string::npos) {
        out = nums(l.substr(at + std::string(mark).size()));
        return true;
      }
    return false;
  }
  if (c.Family != family) return false;
  const FamilyFacts* facts = familyFacts(family);
  if (facts && facts->currentList) {
    if (isCurrentList(family, c.Version)) return false;  // a list is named, never ordered
    out = nums(c.Version);
    return true;
  }
  out = family == "apple" ? storeLabel(c.Family, c.Version).second : nums(c.Label);
  return true;
}

// The version of an item: the number of a release ("debian-12" or "12"), or
// the family's current list by name.
std::optional<std::string> readVersion(RequireItem& item, std::string version) {
  const FamilyFacts* facts = familyFacts(item.family);
  if (facts && facts->currentList && lower(version) == facts->currentList) {
    if (item.op != RequireItem::Op::Exactly)
      return std::string(facts->currentList) + " is a list, not a release: write " + item.family + "=" +
             facts->currentList;
    item.list = facts->currentList;
    return std::nullopt;
  }
  if (facts && facts->releasePrefix && lower(version).rfind(facts->releasePrefix, 0) == 0)
    version = version.substr(std::string(facts->releasePrefix).size());
  if (!versionText(version)) return "bad version \"" + version + "\" in " + item.text;
  item.version = nums(version);
  return std::nullopt;
}

bool servedCounts(const Coverage& c) { return &c.countedVerdict() == &c.ServedVerdict; }

std::string reasonOf(const Coverage& c, const std::string& lang) {
  if (c.countedVerdict() == "trusted" && c.Connects == "no") return tr(lang, c.connectKey);
  if (servedCounts(c) && c.ServedVerdict != "trusted" && c.OnlineVerdict == "trusted") return tr(lang, "gate_aia_only");
  return c.Why.empty() ? "" : c.Why.front();
}

int levelRank(const std::string& level) { return level == "bad" ? 2 : level == "warn" ? 1 : 0; }

}  // namespace

Result<std::vector<RequireItem>> parseRequire(const std::string& list) {
  using R = std::vector<RequireItem>;
  Result<R> r;
  for (const std::string& part : strings::split(list, ',')) {
    std::string text = strings::trimBlanks(part);
    if (text.empty()) return failure<R>("an empty item");
    RequireItem item;
    item.text = text;
    std::string family = text, version;
    // "family:version" says what "family>=version" says without a character
    // that bash or cmd reads as a redirection.
    if (size_t at = text.find(">="); at != std::string::npos) {
      item.op = RequireItem::Op::AtLeast;
      family = text.substr(0, at);
      version = text.substr(at + 2);
    } else if (size_t colon = text.find(':'); colon != std::string::npos) {
      item.op = RequireItem::Op::AtLeast;
      family = text.substr(0, colon);
      version = text.substr(colon + 1);
    } else if (size_t eq = text.find('='); eq != std::string::npos) {
      item.op = RequireItem::Op::Exactly;
      family = text.substr(0, eq);
      version = text.substr(eq + 1);
    }
    item.family = lower(strings::trimBlanks(family));
    version = strings::trimBlanks(version);
    std::vector<std::string> names = itemFamilies();
    if (std::find(names.begin(), names.end(), item.family) == names.end())
      return failure<R>("unknown family \"" + strings::trimBlanks(family) + "\" (" + strings::join(names, ", ") + ")");
    if (item.op != RequireItem::Op::Every) {
      if (oneList(item.family)) return failure<R>(item.family + " has one current list: write it without a version");
      if (auto bad = readVersion(item, version)) return failure<R>(*bad);
    }
    r.value.push_back(std::move(item));
  }
  return r;
}

std::vector<size_t> namedStores(const RequireItem& item, const std::vector<Coverage>& coverage) {
  std::vector<size_t> out;
  for (size_t i = 0; i < coverage.size(); i++) {
    const Coverage& c = coverage[i];
    bool listRow = c.Family == item.family && isCurrentList(c.Family, c.Version);
    std::vector<int64_t> v;
    bool release = versionOf(item.family, c, v);
    bool named = !item.list.empty() ? listRow && c.Version == item.list
                 : item.op == RequireItem::Op::Every ? release || listRow
                 : item.op == RequireItem::Op::AtLeast ? release && compare(v, item.version) >= 0
                                                       : release && compare(v, item.version) == 0;
    if (named) out.push_back(i);
  }
  return out;
}

std::vector<Requirement> judgeRequire(const std::vector<RequireItem>& items, const Analysis& a,
                                      std::vector<std::string>& failures, const std::string& lang) {
  std::vector<Requirement> out;
  for (const RequireItem& item : items) {
    Requirement req;
    req.Item = item.text;
    std::vector<size_t> named = namedStores(item, a.Coverage);
    std::vector<const Coverage*> failing;
    for (size_t i : named)
      if (!a.Coverage[i].works()) failing.push_back(&a.Coverage[i]);  // server targets: trusted and connects
    for (const Coverage* c : failing) req.Failing.push_back(c->Label);
    req.Holds = !named.empty() && failing.empty();
    if (named.empty()) {
      failures.push_back(tr(lang, "gate_no_match", {item.text}));
    } else if (!failing.empty()) {
      const Coverage& first = *failing.front();
      std::string verdict = tr(lang, first.countedVerdict() == "trusted" ? "gate_no_connect" : first.countedVerdict());
      std::string line = tr(lang, "gate_failing", {item.text, first.Label, verdict});
      if (std::string why = reasonOf(first, lang); !why.empty()) line += ": " + why;
      if (failing.size() > 1) {
        std::string rest;
        for (size_t i = 1; i < failing.size(); i++) rest += (i > 1 ? ", " : "") + failing[i]->Label;
        line += tr(lang, "gate_more", {(int64_t)(failing.size() - 1), rest});
      }
      failures.push_back(std::move(line));
    }
    out.push_back(std::move(req));
  }
  return out;
}

Result<std::vector<std::string>> parseIgnore(const std::string& list) {
  using R = std::vector<std::string>;
  Result<R> r;
  for (const std::string& part : strings::split(list, ',')) {
    std::string key = lower(strings::trimBlanks(part));
    if (key.empty()) return failure<R>("an empty key");
    if (key.rfind("c_", 0) != 0 || !hasMessage(key))
      return failure<R>("\"" + key + "\" is no check's key (each check's \"key\" in -json, such as c_sct_none)");
    r.value.push_back(std::move(key));
  }
  return r;
}

void markIgnored(std::vector<Check>& checks, const std::vector<std::string>& keys) {
  for (Check& c : checks) c.Ignored = std::find(keys.begin(), keys.end(), c.key.key) != keys.end();
}

Requirement judgeFailOn(const std::string& level, const Analysis& a, std::vector<std::string>& failures,
                        const std::string& lang) {
  Requirement req;
  req.Item = "fail-on " + level;
  for (const Check& c : a.Checks) {
    if (c.Ignored || levelRank(c.Level) < levelRank(level)) continue;
    req.Failing.push_back(c.key.key);
    // Checks are stored in English; another language renders them again from the key.
    std::string text = normaliseLang(lang) == "en" || c.key.key.empty() ? c.Text : tr(lang, c.key);
    failures.push_back("fail-on " + level + ": " + c.Level + " " + c.key.key + ": " + text);
  }
  req.Holds = req.Failing.empty();
  return req;
}

}  // namespace tessaro
