#include "report/text.h"

#include <algorithm>
#include <cstring>
#include <ostream>

#include "analysis/analyse.h"
#include "common/visible.h"
#include "docs/docs.h"
#include "messages/messages.h"
#include "report/view.h"

namespace tessaro {

namespace {

// What a certificate or server says is shown with its hidden characters escaped.
std::string safe(const std::string& s) { return visible(s); }

// Width in characters (code points) of UTF-8 text.
size_t chars(const std::string& s) {
  return (size_t)std::count_if(s.begin(), s.end(), [](char c) { return ((unsigned char)c & 0xC0) != 0x80; });
}

std::string padRight(const std::string& s, size_t width) {
  size_t n = chars(s);
  return n >= width ? s : s + std::string(width - n, ' ');
}

// Each item made safe for the terminal, then joined.
std::string joinSafe(const std::vector<std::string>& items, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); i++) out += (i ? sep : "") + safe(items[i]);
  return out;
}

// The spaces that right-align a count in three columns.
std::string pad3(int64_t n) {
  size_t digits = std::to_string(n).size();
  return std::string(digits >= 3 ? 0 : 3 - digits, ' ');
}

const std::string kIndent(14, ' ');

// Joins words that must stay on one line (a RouterOS version and its mark).
constexpr char kKeep = '\x01';

// Spaces that do not fold: a family name stays whole, each name after a ", ".
std::string unbroken(std::string s) {
  for (size_t i = 0; i < s.size(); i++)
    if (s[i] == ' ' && (i == 0 || s[i - 1] != ',')) s[i] = kKeep;
  return s;
}

size_t leadingSpaces(const std::string& s) {
  size_t n = s.find_first_not_of(' ');
  return n == std::string::npos ? s.size() : n;
}

// A line folded at spaces to `width` columns; the lines after the first
// start at column `hang`. A word wider than the line stands alone.
std::vector<std::string> fold(std::string rest, size_t width, size_t hang) {
  std::vector<std::string> lines;
  for (bool first = true;; first = false) {
    std::string cur = first ? rest : std::string(hang, ' ') + rest;
    if (chars(cur) <= width) {
      lines.push_back(cur);
      break;
    }
    size_t lead = leadingSpaces(cur), col = 0, cut = std::string::npos;
    for (size_t i = 0; i < cur.size(); i++) {
      if (((unsigned char)cur[i] & 0xC0) == 0x80) continue;
      if (cur[i] == ' ' && i > lead && (col <= width || cut == std::string::npos)) cut = i;
      if (++col > width && cut != std::string::npos) break;
    }
    if (cut == std::string::npos) {
      lines.push_back(cur);
      break;
    }
    size_t end = cur.find_last_not_of(' ', cut);
    lines.push_back(cur.substr(0, end + 1));
    size_t next = cur.find_first_not_of(' ', cut);
    if (next == std::string::npos) break;
    rest = cur.substr(next);
  }
  return lines;
}

std::string paint(const std::string& line) {
  static const std::pair<const char*, const char*> kColours[] = {{"✓", "32"}, {"✗", "31"}, {"⚠", "33"}};
  std::string out;
  for (size_t i = 0; i < line.size();) {
    bool done = false;
    for (auto& [mark, code] : kColours) {
      size_t n = std::strlen(mark);
      if (line.compare(i, n, mark) == 0) {
        out += std::string("\x1b[") + code + "m" + mark + "\x1b[0m";
        i += n;
        done = true;
        break;
      }
    }
    if (!done) out += line[i++];
  }
  return out;
}

// Writes the report's lines, each folded to the width, marks coloured when asked.
class Lines {
 public:
  Lines(std::ostream& out, const TextStyle& style) : out_(out), style_(style) {}
  // One line of text; its folds start at column `hang`.
  void put(const std::string& text, size_t hang) {
    for (std::string l : fold(text, std::max<size_t>(style_.width, 40), hang)) {
      std::replace(l.begin(), l.end(), kKeep, ' ');
      out_ << (style_.colour ? paint(l) : l) << "\n";
    }
  }
  void blank() { out_ << "\n"; }
  size_t width() const { return std::max<size_t>(style_.width, 40); }

 private:
  std::ostream& out_;
  const TextStyle& style_;
};

void printCT(const CTReport& ct, const std::string& lang, Lines& out) {
  auto t = [&](const std::string& key, const std::vector<Arg>& args = {}) { return tr(lang, key, args); };
  out.blank();
  out.put(t("tx_ct"), 2);
  out.put("  " + t("tx_ct_help", {safe(ct.Source), safe(ct.Domain)}), 3);
  if (!ct.Error.empty()) {
    out.put("  " + t("tx_ct_error", {safe(ct.Error)}), 4);
    return;
  }
  std::vector<std::string> issuers;
  for (auto& [name, n] : ct.Issuers) issuers.push_back(name + " " + std::to_string(n));
  std::sort(issuers.begin(), issuers.end());
  out.put("  " + t("ct_summary", {(int64_t)ct.Certs.size(), (int64_t)ct.Names.size(), joinSafe(issuers, ", ")}), 4);
  if (ct.Cut) out.put("  " + t("ct_cut", {(int64_t)ct.Certs.size()}), 4);
  std::vector<std::string> shown;
  for (size_t i = 0; i < ct.Names.size() && i < 15; i++) shown.push_back(safe(ct.Names[i]));
  if (ct.Names.size() > 15) shown.push_back("… +" + std::to_string(ct.Names.size() - 15));
  std::string line;
  for (size_t i = 0; i < shown.size(); i++) line += (i ? "  " : "") + shown[i];
  std::string block = wrap(line, out.width() - 4, "  ");
  for (size_t at = 0, end; at <= block.size(); at = end + 1) {
    end = std::min(block.find('\n', at), block.size());
    out.put(block.substr(at, end - at), 2);
  }
}

// One mark per version, in groups of five so that the eye can count and a
// long family folds between groups.
std::string markStrip(const std::vector<MapCell>& cells, const char* (*mark)(const std::string&),
                      std::string MapCell::*field) {
  std::string strip;
  for (size_t i = 0; i < cells.size(); i++) strip += (i && i % 5 == 0 ? " " : "") + std::string(mark(cells[i].*field));
  return strip;
}

void printMap(const ReportView& view, const std::string& lang, Lines& out) {
  auto t = [&](const std::string& key) { return tr(lang, key); };
  out.put(t("tx_map"), 2);
  out.put("  " + t("tx_map_key"), 3);
  if (view.connectColumns) out.put("  " + t("tx_map_key_connects"), 3);
  const std::string under(16, ' ');
  for (const MapRow& row : view.trustMap) {
    out.put("  " + padRight(unbroken(safe(row.name)), 13) + " " + markStrip(row.cells, verdictMark, &MapCell::verdict), 16);
    if (view.connectColumns)
      out.put(under + markStrip(row.cells, connectMark, &MapCell::connects) + "  " + t("tx_connects"), 16);
  }
}

}  // namespace

void printText(const Analysis& a, bool all, std::ostream& stream, const TextStyle& style) {
  const std::string& lang = style.lang;
  auto t = [&](const std::string& key, const std::vector<Arg>& args = {}) { return tr(lang, key, args); };
  const ReportView view = reportView(a, lang);
  Lines out(stream, style);
  const Headline& head = view.headline;
  out.put(std::string(statusMark(head.status)) + " " + safe(head.text) +
              (head.leftOut.empty() ? "" : " · " + t("h_left_out", {unbroken(joinSafe(head.leftOut, ", "))})),
          2);
  out.put("tessaro " + a.Version + " — " + safe(a.Target), 2);
  out.put(t("tx_root_data", {safe(a.Data.Version), safe(originText(a.Data.Origin, lang))}) +
              (a.Data.Note.empty() ? "" : " · " + safe(rendered(a.Data.note, a.Data.Note, lang))),
          2);
  out.blank();

  out.put(t("tx_cert", {safe(a.Leaf.Name), safe(a.Leaf.Issuer)}), 14);
  out.put(kIndent + t("tx_valid", {a.Leaf.NotBefore, a.Leaf.NotAfter, safe(a.Leaf.Key)}), 14);
  if (!a.Leaf.SAN.empty()) out.put(kIndent + t("tx_names", {joinSafe(a.Leaf.SAN, ", ")}), 14);
  if (a.targetKind == "root")
    out.put(kIndent + t("tx_kind_root"), 14);
  else if (a.targetKind == "ca")
    out.put(kIndent + t("tx_kind_ca"), 14);
  // A name not covered fails every client: it belongs on the first screen, not among the checks.
  for (auto& c : a.Checks)
    if (c.key.key == "c_name_bad") out.put(kIndent + "✗ " + safe(rendered(c.key, c.Text, lang)), 16);

  std::string chain = padRight(t(a.Source == "file" ? "tx_file_chain" : "tx_served_chain"), 13) + " ";
  for (size_t i = 0; i < a.Chain.size(); i++)
    chain += (i ? "  " : "") + std::to_string(i + 1) + ". " + safe(a.Chain[i].Name);
  out.put(chain, 14);
  for (auto& s : a.AIA) {
    if (!s.Err.empty())
      out.put(kIndent + t("tx_aia_missing", {safe(s.For), safe(s.URL), safe(s.Err)}), 16);
    else
      out.put(kIndent + t("tx_aia_got", {safe(s.Got), safe(s.URL)}), 16);
  }
  if (a.Server) {
    const Served& s = *a.Server;
    std::string line = t("tx_server", {joinSafe(s.Versions, ", "), safe(s.Group)});
    if (!s.ALPN.empty()) line += " · ALPN " + safe(s.ALPN);
    line += t("tx_pq", {t(!s.PQ ? "tx_not_tested" : *s.PQ ? "yes" : "no")});
    out.put(line, 14);
    for (const auto& l : suiteSummary(s, lang)) out.put(kIndent + safe(l), 16);
    if (s.OCSP) out.put(kIndent + t("tx_ocsp", {t(*s.OCSP ? "yes" : "no")}), 14);
  }

  out.blank();
  out.put(t("tx_who"), 2);
  for (auto& f : a.Families) {
    out.put("  " + padRight(safe(familyName(f, lang)), 13) + " " + safe(f.Text), 16);
    for (auto& note : f.Handshake) out.put(std::string(16, ' ') + safe(note), 18);
  }
  if (a.Source == "file") out.put("  " + t("tx_file_no_connect"), 3);

  out.blank();
  out.put(t("tx_mikrotik"), 2);
  out.put("  " + t("tx_mikrotik_help"), 3);
  std::string cells = "  ";
  for (size_t i = 0; i < view.routerOS.size(); i++) {
    const RouterOSCell& cell = view.routerOS[i];
    std::string mark = cell.withoutStore ? std::string("✗ ") + t("tx_no_store") : verdictMark(cell.verdict);
    std::replace(mark.begin(), mark.end(), ' ', kKeep);
    cells += (i ? "   " : "") + safe(cell.version) + kKeep + mark;
  }
  out.put(cells, 2);

  if (view.captive.shown) {
    out.blank();
    out.put(t("tx_captive"), 4);
    if (!view.captive.wholeChain) {
      out.put("  " + t("tx_captive_bad"), 4);
      if (!view.captive.lost.empty())
        out.put("    " + t("tx_captive_lost", {joinSafe(view.captive.lost, ", ")}), 6);
    } else {
      out.put("  " + t("tx_captive_ok"), 4);
    }
  }

  if (a.Chains.size() > 1) {
    out.blank();
    out.put(t("tx_chains"), 2);
    for (size_t i = 0; i < a.Chains.size(); i++) {
      const ChainOption& o = a.Chains[i];
      out.put("  " + t("tx_option", {pad3(o.Stores) + versionCount(o.Stores, lang), joinSafe(o.Path, " → "), joinSafe(o.Roots, " / ")}) +
                  (o.AllSent ? t("tx_served_now") : i == 0 ? t("tx_widest") : ""),
              15);
    }
  }

  if (a.CT) printCT(*a.CT, lang, out);

  out.blank();
  out.put(t("tx_checks"), 2);
  for (auto& c : a.Checks) out.put("  " + std::string(levelMark(c.Level)) + " " + safe(rendered(c.key, c.Text, lang)), 4);

  out.blank();
  if (all) {
    // The marks stand under the first letters of the column names.
    out.put(padRight(t("tx_all"), 37) + t("tx_online") + "  " +
                (view.connectColumns ? padRight(t("tx_served_only"), 17) + "  " + t("tx_connects") : t("tx_served_only")),
            2);
    for (const VersionRow& r : view.versions) {
      std::string line = "  " + padRight(safe(r.label), 34) + " " + verdictMark(r.verdicts->OnlineVerdict) + "       " +
                         verdictMark(r.verdicts->ServedVerdict);
      if (view.connectColumns) line += std::string(18, ' ') + connectMark(r.connects);
      // A folded reason goes on under itself while that leaves room, else near the margin.
      size_t reasonAt = chars(line) + 2;
      size_t hang = reasonAt + 24 <= out.width() ? reasonAt : 6;
      if (!r.why.empty())
        line += "  " + safe(r.why);
      else if (!r.connectReason.empty())
        line += "  " + safe(r.connectReason);
      out.put(line, hang);
    }
  } else {
    if (!view.trustMap.empty()) {
      printMap(view, lang, out);
      out.blank();
    }
    out.put(t("tx_every_version"), 1);
  }
}

}  // namespace tessaro
