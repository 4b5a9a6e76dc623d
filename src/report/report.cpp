#include "report/report.h"


#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>

#include "analysis/analyse.h"
#include "build_settings.h"
#include "common/files.h"
#include "common/strings.h"
#include "platform/clock.h"
#include "report/data.h"
#include "report/template.h"
#include "report/view.h"
#include "store/families.h"

namespace tessaro {

namespace {

using tmpl::Value;

const char* const kStyle =
#include "report/style.inc"
    ;

const char* const kPage =
#include "report/page.inc"
    ;

using strings::join;
using strings::trim;


// The logo passes into the page only as an image data URI with a Base64
// body: the settings file is outside input like any other.
bool isImageDataURI(const std::string& s) {
  static const char* kTypes[] = {"image/png", "image/jpeg", "image/svg+xml", "image/webp", "image/gif"};
  if (s.rfind("data:", 0) != 0) return false;
  size_t semi = s.find(";base64,");
  if (semi == std::string::npos) return false;
  std::string mime = s.substr(5, semi - 5);
  for (char& c : mime) c = (char)std::tolower((unsigned char)c);
  bool known = false;
  for (const char* t : kTypes) known = known || mime == t;
  if (!known) return false;
  for (size_t i = semi + 8; i < s.size(); i++) {
    unsigned char c = (unsigned char)s[i];
    if (!std::isalnum(c) && c != '+' && c != '/' && c != '=') return false;
  }
  return true;
}

Value safeURL(const Value& v) {
  if (isImageDataURI(v.text())) return Value::trusted(v.text(), Value::Trust::URL);
  return Value(std::string("#") + tmpl::kUnsafe);
}

Value hostOf(const Value& v) {
  std::string s = v.text();
  if (s.rfind("https://", 0) == 0) s = s.substr(8);
  else if (s.rfind("http://", 0) == 0) s = s.substr(7);
  if (!s.empty() && s.back() == '/') s.pop_back();
  return Value(s);
}

const tmpl::Template& pageTemplate() {
  static const tmpl::Template page = [] {
    auto t = tmpl::Template::parse(kPage, {{"safeURL", safeURL}, {"host", hostOf}});
    if (!t.ok()) {
      // A fixed text: this only happens to a broken build.
      std::cerr << "tessaro: " << *t.error << "\n";
      std::abort();
    }
    return t.value;
  }();
  return page;
}

// Parsed when the program starts, not at the first report.
const bool kPageParsed = (pageTemplate(), true);

Value texts(const std::vector<std::string>& list) {
  Value v = Value::list();
  for (auto& s : list) v.push(Value(s));
  return v;
}

Value kvList(const std::vector<kv>& rows) {
  Value v = Value::list();
  for (auto& r : rows) v.push(Value::record().set("K", r.K).set("V", r.V));
  return v;
}

Value toValue(const ReportData& d) {
  Value v = Value::record();
  v.set("Lang", d.Lang).set("Title", d.Title).set("Company", d.Company).set("Logo", d.Logo);
  v.set("Website", d.Website).set("Footer", d.Footer).set("Contact", texts(d.Contact));
  v.set("CSS", Value::trusted(d.CSS, Value::Trust::StyleSheet));
  v.set("Meta", kvList(d.Meta)).set("Status", d.Status).set("Headline", d.Headline);
  v.set("WhoTitle", d.WhoTitle).set("WhoHelp", d.WhoHelp);
  Value fams = Value::list();
  for (auto& f : d.Families)
    fams.push(Value::record().set("Name", f.Name).set("Text", f.Text).set("State", f.State).set("Notes", texts(f.Notes)));
  v.set("Families", fams);
  v.set("ConnectNote", d.ConnectNote).set("Connect", Value::boolean(d.Connect));
  v.set("RosTitle", d.RosTitle).set("RosHelp", d.RosHelp);
  Value ros = Value::list();
  for (auto& r : d.Ros) ros.push(Value::record().set("Version", r.Version).set("Mark", r.Mark).set("Class", r.Class));
  v.set("Ros", ros);
  v.set("CaptiveTitle", d.CaptiveTitle).set("CaptiveText", d.CaptiveText).set("CaptiveLost", d.CaptiveLost);
  v.set("CaptiveOK", Value::boolean(d.CaptiveOK));
  v.set("ChecksTitle", d.ChecksTitle);
  Value checks = Value::list();
  for (auto& c : d.Checks) checks.push(Value::record().set("Mark", c.Mark).set("Class", c.Class).set("Text", c.Text));
  v.set("Checks", checks);
  v.set("ChainsTitle", d.ChainsTitle).set("ChainsHelp", d.ChainsHelp);
  Value chains = Value::list();
  for (auto& c : d.Chains)
    chains.push(Value::record().set("Path", c.Path).set("Count", c.Count).set("Tag", c.Tag).set("Best",
                                                                                               Value::boolean(c.Best)));
  v.set("Chains", chains);
  v.set("ServerTitle", d.ServerTitle).set("Server", kvList(d.Server)).set("PQTitle", d.PQTitle).set("PQText", d.PQText);
  v.set("CertTitle", d.CertTitle).set("Cert", kvList(d.Cert)).set("ChainTitle", d.ChainTitle);
  Value rows = Value::list();
  for (auto& c : d.ChainRows)
    rows.push(Value::record().set("Name", c.Name).set("Issuer", c.Issuer).set("Valid", c.Valid).set("Key", c.Key));
  v.set("ChainRows", rows);
  v.set("AllTitle", d.AllTitle).set("AllHead", texts(d.AllHead));
  Value all = Value::list();
  for (auto& c : d.All)
    all.push(Value::record()
                 .set("Label", c.Label)
                 .set("Online", c.Online)
                 .set("Served", c.Served)
                 .set("Why", c.Why)
                 .set("OnlineOK", Value::boolean(c.OnlineOK))
                 .set("ServedOK", Value::boolean(c.ServedOK))
                 .set("Connects", c.Connects)
                 .set("ConnectClass", c.ConnectClass)
                 .set("ConnectWhy", c.ConnectWhy));
  v.set("All", all);
  // Line by line: a line break is the one control the raw record may show as itself.
  Value raw = Value::list();
  for (size_t start = 0; start < d.Raw.size();) {
    size_t end = d.Raw.find('\n', start);
    if (end == std::string::npos) end = d.Raw.size();
    raw.push(Value(d.Raw.substr(start, end - start)));
    start = end + 1;
  }
  v.set("RawTitle", d.RawTitle).set("Raw", raw);
  v.set("CTTitle", d.CTTitle).set("CTHelp", d.CTHelp).set("CTSummary", d.CTSummary).set("CTErr", d.CTErr);
  v.set("CTCut", d.CTCut);
  Value ct = Value::list();
  for (auto& c : d.CTRows)
    ct.push(Value::record().set("Names", c.Names).set("Issuer", c.Issuer).set("Valid", c.Valid).set("Link", c.Link));
  v.set("CTRows", ct).set("CTNames", d.CTNames);
  v.set("Generated", d.Generated).set("Version", d.Version);
  v.set("MetaFirst", d.MetaFirst).set("CTLinkText", d.CTLinkText).set("MakerSite", d.MakerSite);
  v.set("MapTitle", d.MapTitle).set("MapKey", d.MapKey);
  Value map = Value::list();
  for (auto& r : d.Map) {
    Value squares = Value::list();
    for (auto& q : r.Squares)
      squares.push(Value::record()
                       .set("Mark", q.Mark)
                       .set("Class", q.Class)
                       .set("Connect", q.Connect)
                       .set("ConnectClass", q.ConnectClass)
                       .set("Title", q.Title));
    map.push(Value::record().set("Family", r.Family).set("Name", r.Name).set("Squares", squares));
  }
  v.set("Map", map);
  Value reasons = Value::list();
  for (auto& r : d.MapReasons) reasons.push(Value::record().set("Versions", r.Versions).set("Text", r.Text));
  v.set("MapReasons", reasons);
  return v;
}

// "yes", "no", or "unknown" for anything else (a record without a verdict).
std::string knownConnects(const std::string& connects) {
  return connects == "yes" || connects == "no" ? connects : "unknown";
}

const char* connectClass(const std::string& connects) {
  return connects == "yes" ? "y" : connects == "no" ? "n" : "u";
}

// "Android 10: not trusted — why · does not connect: why", for a square's title.
std::string squareTitle(const MapCell& c, const std::string& lang) {
  std::string title = c.label + ": " + tr(lang, c.verdict);
  if (!c.reason.empty()) title += " — " + c.reason;
  if (c.connects.empty()) return title;
  title += " · " + tr(lang, "map_connects_" + knownConnects(c.connects));
  if (!c.connectReason.empty()) title += ": " + c.connectReason;
  return title;
}

std::string formatMinute(const struct tm& t) {
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &t);
  return buf;
}

}  // namespace

std::string reportDate(int64_t instant) {
  platform::LocalTime local = platform::toLocal(instant);
  // A zero offset is "Z" in the record's time, so "UTC" here whatever the zone's name.
  if (local.offset == 0) return formatMinute(local.tm) + " UTC";
  return formatMinute(local.tm) + " " + local.zone;
}

std::string ctSearchLink(const std::string& sha256) {
  return std::string("https://") + settings::ctSearchHost + "/?sha256=" + sha256;
}

ReportData reportData(const Analysis& a, const std::string& lang, const std::string& customer,
                      const std::string& note, const ReportConfig& cfg) {
  ReportData d;
  const ReportView view = reportView(a, lang);
  auto t = [&](const std::string& key, const std::vector<Arg>& args = {}) { return tr(lang, key, args); };

  d.Lang = lang;
  d.Title = t("title");
  d.Company = cfg.Company;
  d.Logo = isImageDataURI(cfg.Logo) ? cfg.Logo : "";  // anything else would only show a broken image
  d.Website = cfg.Website;
  d.Footer = cfg.Footer;
  d.CSS = kStyle;
  d.Generated = t("generated", {std::string("Tessaro"), std::string(kVersion)});
  d.Version = kVersion;
  d.CTLinkText = settings::ctSearchHost;
  d.MakerSite = settings::website;

  for (size_t start = 0;;) {
    size_t bar = cfg.Contact.find('|', start);
    std::string part = trim(cfg.Contact.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (!part.empty()) d.Contact.push_back(part);
    if (bar == std::string::npos) break;
    start = bar + 1;
  }

  if (a.Source == "file") {
    d.Meta.push_back({t("file"), a.Target});
  } else {
    std::string v = a.Target;
    if (a.Server && !a.Server->Address.empty()) v += " (" + a.Server->Address + ")";
    d.Meta.push_back({t("target"), v});
  }
  if (!customer.empty()) d.Meta.push_back({t("customer"), customer});
  d.Meta.push_back({t("date"), reportDate(a.ranAt)});
  // The update note says why newer data may be missing, as the terminal does.
  d.Meta.push_back({t("data"), t("data_origin", {a.Data.Version, originText(a.Data.Origin, lang)}) +
                                   (a.Data.Note.empty() ? "" : " · " + rendered(a.Data.note, a.Data.Note, lang))});
  if (!note.empty()) d.Meta.push_back({t("note"), note});
  d.MetaFirst = d.Meta.front().V;

  d.Status = view.headline.status;
  d.Headline = view.headline.text;

  d.MapTitle = t("map_title");
  d.MapKey = t("map_key") + (view.connectColumns ? " " + t("map_key_connects") : "");
  for (const MapRow& row : view.trustMap) {
    mapRow r{row.family, row.name, {}};
    for (const MapCell& c : row.cells) {
      mapSquare q{verdictMark(c.verdict), c.verdict == "trusted" ? "y" : c.verdict == "ask" ? "a" : "n", "", "",
                  squareTitle(c, lang)};
      if (!c.connects.empty()) q.Connect = connectMark(c.connects), q.ConnectClass = connectClass(c.connects);
      r.Squares.push_back(std::move(q));
    }
    d.Map.push_back(std::move(r));
  }
  for (const MapReason& reason : view.mapReasons) d.MapReasons.push_back({join(reason.versions, ", "), reason.text});

  d.WhoTitle = t("who");
  d.WhoHelp = t("who_help");
  for (auto& f : a.Families) {
    famCard card{familyName(f, lang), f.key.key.empty() ? f.Text : summaryText(f, lang), f.State, {}};
    for (auto& n : f.notes) card.Notes.push_back(noteText(n, lang));
    d.Families.push_back(std::move(card));
  }
  if (a.Source == "file") d.ConnectNote = t("connect_not_checked");

  d.RosTitle = t("ros");
  d.RosHelp = t("ros_help");
  for (const RouterOSCell& c : view.routerOS) {
    rosCell cell;
    cell.Version = c.version;
    cell.Mark = "✗ " + t("ros_no");
    cell.Class = "n";
    if (c.verdict == "trusted") cell.Mark = "✓ " + t("ros_yes"), cell.Class = "y";
    if (c.withoutStore) cell.Mark = t("ros_import");
    d.Ros.push_back(cell);
  }

  if (view.captive.shown) {
    d.CaptiveTitle = t("captive");
    if (!view.captive.wholeChain) {
      d.CaptiveText = t("captive_bad");
      if (!view.captive.lost.empty()) d.CaptiveLost = t("captive_lost", {join(view.captive.lost, ", ")});
    } else {
      d.CaptiveOK = true;
      d.CaptiveText = t("captive_ok");
    }
  }

  d.ChecksTitle = t("checks");
  for (auto& c : a.Checks) {
    const std::string& level = c.Level;
    std::string cls = level == "ok" || level == "warn" || level == "info" ? level : level == "bad" ? "ko" : "";
    d.Checks.push_back({levelMark(level), cls, rendered(c.key, c.Text, lang)});
  }

  d.ChainsTitle = t("chains");
  d.ChainsHelp = t("chains_help");
  for (size_t i = 0; i < a.Chains.size(); i++) {
    const ChainOption& o = a.Chains[i];
    chainRow r;
    r.Path = join(o.Path, " → ") + " → [" + join(o.Roots, " / ") + "]";
    r.Count = versionCount(o.Stores, lang);
    r.Best = i == 0;
    if (i == 0) r.Tag = o.AllSent ? t("chain_served") + " · " + t("chain_best") : t("chain_best");
    else if (o.AllSent) r.Tag = t("chain_served");
    d.Chains.push_back(r);
  }

  if (a.Server) {
    d.ServerTitle = t("server");
    d.Server.push_back({t("tls_versions"), join(a.Server->Versions, ", ")});
    d.Server.push_back({t("kex"), a.Server->Group});
    if (!a.Server->ALPN.empty()) d.Server.push_back({t("alpn"), a.Server->ALPN});
    d.Server.push_back({t("pq"), !a.Server->PQ ? "? " + t("not_tested") : *a.Server->PQ ? "✓ " + t("yes") : t("no")});
    for (const auto& line : suiteSummary(*a.Server, lang)) d.Server.push_back({t("suites_row"), line});
    if (a.Server->OCSP) d.Server.push_back({t("ocsp"), *a.Server->OCSP ? "✓ " + t("yes") : t("no")});
    d.PQTitle = t("pq");
    d.PQText = t("pq_text");
  }

  d.CertTitle = t("certificate");
  if (!a.targetKind.empty()) d.Cert.push_back({t("kind"), t(a.targetKind == "root" ? "kind_root" : "kind_ca")});
  d.Cert.push_back({t("names"), join(a.Leaf.SAN, ", ")});
  d.Cert.push_back({t("issuer"), a.Leaf.Issuer});
  d.Cert.push_back({t("valid"), a.Leaf.NotBefore + " → " + a.Leaf.NotAfter});
  d.Cert.push_back({t("key"), a.Leaf.Key + " · " + a.Leaf.Sig});
  d.Cert.push_back({t("fp"), a.Leaf.SHA256});
  if (a.KeyMatch)
    d.Cert.push_back({t("keyfile"), *a.KeyMatch ? "✓ " + t("c_key_ok") : "✗ " + t("c_key_bad")});
  if (!a.FixWritten.empty()) d.Cert.push_back({t("fixfile"), a.FixWritten});

  d.ChainTitle = t("served_chain");
  for (auto& c : a.Chain) d.ChainRows.push_back({c.Name, c.Issuer, c.NotBefore + " → " + c.NotAfter, c.Key});
  for (auto& s : a.AIA) {
    if (!s.cert) continue;
    CertInfo c = certInfo(*s.cert);
    d.ChainRows.push_back({c.Name + " (" + t("aia") + ")", c.Issuer, c.NotBefore + " → " + c.NotAfter, c.Key});
  }

  d.AllTitle = t("all_versions");
  d.AllHead = {t("version"), t("online"), t("served_only"), t("why")};
  d.Connect = view.connectColumns;
  if (d.Connect) d.AllHead.insert(d.AllHead.end(), {t("connects"), t("handshake")});
  for (const VersionRow& v : view.versions) {
    const Coverage& c = *v.verdicts;
    covRow r;
    r.Label = v.label;
    r.Online = verdictMark(c.OnlineVerdict) + (" " + t(c.OnlineVerdict));
    r.Served = verdictMark(c.ServedVerdict) + (" " + t(c.ServedVerdict));
    r.OnlineOK = c.OnlineVerdict == "trusted";
    r.ServedOK = c.ServedVerdict == "trusted";
    r.Why = v.why;
    if (d.Connect) {
      r.Connects = connectMark(v.connects) + (" " + t(knownConnects(v.connects)));
      r.ConnectClass = connectClass(v.connects);
      r.ConnectWhy = rendered(*v.connectKey, v.connectReason, lang);
    }
    d.All.push_back(r);
  }

  d.RawTitle = t("raw");
  d.Raw = recordJSON(a);

  if (a.CT) {
    const CTReport& ct = *a.CT;
    d.CTTitle = t("ct_title");
    d.CTHelp = t("ct_help", {ct.Domain});
    if (!ct.Error.empty()) {
      d.CTErr = t("ct_err", {ct.Source, ct.Error});
    } else {
      std::vector<std::string> issuers;
      for (auto& [name, n] : ct.Issuers) issuers.push_back(name + " (" + std::to_string(n) + ")");
      d.CTSummary = t("ct_summary", {(int64_t)ct.Certs.size(), (int64_t)ct.Names.size(), join(issuers, ", ")});
      if (ct.Cut) d.CTCut = t("ct_cut", {(int64_t)ct.Certs.size()});
      d.CTNames = join(ct.Names, "  ·  ");
      for (size_t i = 0; i < ct.Certs.size() && i < 40; i++) {
        const CTCert& c = ct.Certs[i];
        ctRow r;
        r.Names = c.Names ? join(*c.Names, ", ") : "";
        if (r.Names.size() > 90) {
          // 89 bytes, backed off to a whole UTF-8 character.
          size_t cut = 89;
          while (cut > 0 && ((unsigned char)r.Names[cut] & 0xC0) == 0x80) cut--;
          r.Names = r.Names.substr(0, cut) + "…";
        }
        r.Issuer = c.Issuer;
        r.Valid = c.NotBefore + " → " + c.NotAfter;
        if (c.Revoked) r.Valid += " · " + t("revoked");
        r.Link = ctSearchLink(c.SHA256);
        d.CTRows.push_back(r);
      }
    }
  }
  return d;
}

Result<std::string> renderReport(const ReportData& d) {
  (void)kPageParsed;
  return pageTemplate().execute(toValue(d));
}

Error writeReport(const Analysis& a, const std::string& path, const std::string& lang, const std::string& customer,
                  const std::string& note) {
  auto page = renderReport(reportData(a, lang, customer, note, loadConfig()));
  if (!page.ok()) return page.error;
  return writeWholeFile(path, page.value, 0666);
}

}  // namespace tessaro
