#include "report/text.h"

#include <algorithm>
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

std::string pad3(int64_t n) {
  std::string s = std::to_string(n);
  return s.size() >= 3 ? s : std::string(3 - s.size(), ' ') + s;
}

const std::string kIndent(14, ' ');

void printCT(const CTReport& ct, std::ostream& out) {
  out << "\nCERTIFICATE TRANSPARENCY (" << safe(ct.Source) << ", valid certificates for " << safe(ct.Domain)
      << " and subdomains)\n";
  if (!ct.Error.empty()) {
    out << "  not available: " << safe(ct.Error) << "\n";
    return;
  }
  std::vector<std::string> issuers;
  for (auto& [name, n] : ct.Issuers) issuers.push_back(name + " " + std::to_string(n));
  std::sort(issuers.begin(), issuers.end());
  out << "  " << ct.Certs.size() << " valid certificates, " << ct.Names.size()
      << " public names · issuers: " << joinSafe(issuers, ", ") << "\n";
  if (ct.Cut) out << "  " << tr("en", "ct_cut", {(int64_t)ct.Certs.size()}) << "\n";
  std::vector<std::string> shown;
  for (size_t i = 0; i < ct.Names.size() && i < 15; i++) shown.push_back(safe(ct.Names[i]));
  if (ct.Names.size() > 15) shown.push_back("… +" + std::to_string(ct.Names.size() - 15));
  std::string line;
  for (size_t i = 0; i < shown.size(); i++) line += (i ? "  " : "") + shown[i];
  out << wrap(line, 76, "  ") << "\n";
}

}  // namespace

void printText(const Analysis& a, bool all, std::ostream& out) {
  const ReportView view = reportView(a, "en");
  out << "tessaro " << a.Version << " — " << safe(a.Target) << "\n";
  out << "root data " << safe(a.Data.Version) << " (" << safe(a.Data.Origin) << ")"
      << (a.Data.Note.empty() ? "" : " · " + safe(a.Data.Note)) << "\n\n";

  out << "Certificate   " << safe(a.Leaf.Name) << "  ← issued by " << safe(a.Leaf.Issuer) << "\n";
  out << kIndent << "valid " << a.Leaf.NotBefore << " → " << a.Leaf.NotAfter << ", " << safe(a.Leaf.Key) << "\n";
  if (!a.Leaf.SAN.empty()) out << kIndent << "names: " << joinSafe(a.Leaf.SAN, ", ") << "\n";
  if (a.targetKind == "root")
    out << kIndent << "a root certificate: the verdicts say which systems carry it among their roots\n";
  else if (a.targetKind == "ca")
    out << kIndent << "a CA certificate: the verdicts say which systems trust it through one of their roots\n";
  // A name not covered fails every client: it belongs on the first screen, not among the checks.
  for (auto& c : a.Checks)
    if (c.key.key == "c_name_bad") out << kIndent << "✗ " << safe(c.Text) << "\n";

  out << (a.Source == "file" ? "File chain  " : "Served chain") << "  ";
  for (size_t i = 0; i < a.Chain.size(); i++) out << (i ? "  " : "") << i + 1 << ". " << safe(a.Chain[i].Name);
  out << "\n";
  for (auto& s : a.AIA) {
    if (!s.Err.empty())
      out << kIndent << "missing issuer of " << safe(s.For) << ": AIA " << safe(s.URL) << " → " << safe(s.Err) << "\n";
    else
      out << kIndent << "+ " << safe(s.Got) << " downloaded from AIA " << safe(s.URL) << "\n";
  }
  if (a.Served) {
    const Served& s = *a.Served;
    out << "Server        " << joinSafe(s.Versions, ", ") << " · key exchange " << safe(s.Group);
    if (!s.ALPN.empty()) out << " · ALPN " << safe(s.ALPN);
    out << " · post-quantum: " << (!s.PQ ? "not tested" : *s.PQ ? "yes" : "no") << "\n";
    for (const auto& line : suiteSummary(s, "en")) out << kIndent << safe(line) << "\n";
    if (s.OCSP) out << kIndent << "OCSP stapling: " << (*s.OCSP ? "yes" : "no") << "\n";
  }

  out << "\nWHO IS LEFT OUT\n";
  for (auto& f : a.Families) {
    out << "  " << padRight(safe(f.Name), 13) << " " << safe(f.Text) << "\n";
    for (auto& note : f.Handshake) out << std::string(16, ' ') << safe(note) << "\n";
  }
  if (a.Source == "file") out << "  (connection not checked: a certificate file has no server to negotiate with)\n";

  out << "\nDOES YOUR MIKROTIK TRUST IT?   (RouterOS as TLS client: /tool fetch check-certificate=yes, e-mail, "
         "ACME)\n  ";
  for (size_t i = 0; i < view.routerOS.size(); i++) {
    const RouterOSCell& cell = view.routerOS[i];
    out << (i ? "   " : "") << safe(cell.version) << " " << (cell.withoutStore ? "✗ no store" : verdictMark(cell.verdict));
  }
  out << "\n";

  if (view.captive.shown) {
    out << "\nBEHIND A CAPTIVE PORTAL (hotspot, no Internet before login)\n";
    if (!view.captive.wholeChain) {
      out << "  ✗ the chain is incomplete: online, Apple and Windows download the missing intermediate (AIA);\n"
             "    behind a captive portal that download is blocked until login. Not recommended for hotspot pages.\n";
      if (!view.captive.lost.empty())
        out << "    lose access behind a captive portal: " << joinSafe(view.captive.lost, ", ") << "\n";
    } else {
      out << "  ✓ the whole chain is served: nothing to download, opens behind a captive portal too\n";
    }
  }

  if (a.Options.size() > 1) {
    out << "\nCHAINS THAT WORK\n";
    for (size_t i = 0; i < a.Options.size(); i++) {
      const ChainOption& o = a.Options[i];
      out << "  " << pad3(o.Stores) << " versions  " << joinSafe(o.Path, " → ") << " → [" << joinSafe(o.Roots, " / ") << "]"
          << (o.Served ? "  ← served now" : i == 0 ? "  ← widest coverage" : "") << "\n";
    }
  }

  if (a.CT) printCT(*a.CT, out);

  out << "\nCHECKS\n";
  for (auto& c : a.Checks) out << "  " << levelMark(c.Level) << " " << safe(c.Text) << "\n";

  if (all) {
    out << "\nALL VERSIONS" << std::string(25, ' ') << "online  served-chain-only"
        << (view.connectColumns ? "  connects" : "") << "\n";
    for (const VersionRow& r : view.versions) {
      out << "  " << padRight(safe(r.label), 34) << " " << verdictMark(r.verdicts->Full) << "       "
          << verdictMark(r.verdicts->Served);
      if (view.connectColumns) out << std::string(18, ' ') << connectMark(r.connects);
      if (!r.why.empty())
        out << "  " << safe(r.why);
      else if (!r.connectReason.empty())
        out << "  " << safe(r.connectReason);
      out << "\n";
    }
  } else {
    out << "\n(every version, one by one: -all, or the HTML report: -r)\n";
  }
}

}  // namespace tessaro
