#include "main/run.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <iostream>

#include "analysis/analyse.h"
#include "bundle/bundle.h"
#include "checks/checks.h"
#include "checks/keymatch.h"
#include "config/config.h"
#include "ct/ct.h"
#include "docs/docs.h"
#include "fetch/certinput.h"
#include "fetch/probe.h"
#include "flags/flags.h"
#include "install/install.h"
#include "main/text.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/net.h"
#include "report/report.h"
#include "store/store.h"
#include "update/update.h"

namespace tessaro {

namespace {

constexpr const char* kUsage =
    "usage: tessaro [options] <https://site | host[:port] | certificate file>      manual: tessaro -help";

struct Options {
  std::string key, fix, lang, report, customer, note;
  bool json = false, r = false, reportSetup = false, all = false, offline = false, noCT = false;
  bool install = false, update = false, uninstall = false, version = false;
  Duration timeout = std::chrono::seconds(5);
};

flags::FlagSet declare(Options& o) {
  flags::FlagSet f;
  f.text("key", &o.key, "private key to check against the certificate (stays on this computer)");
  f.text("fix", &o.fix, "write the complete chain to serve (certificate + intermediates, PEM) to this file");
  f.boolean("json", &o.json, "JSON output");
  f.duration("t", &o.timeout, "timeout for each connection");
  f.text("lang", &o.lang, "report language: en or it");
  f.text("report", &o.report, "write an HTML report: a file name, or a folder for an automatic name");
  f.boolean("r", &o.r, "write an HTML report with an automatic name in the current folder");
  f.text("customer", &o.customer, "customer name shown in the report");
  f.text("note", &o.note, "free note shown in the report");
  f.boolean("report-setup", &o.reportSetup, "set the report header: company, logo, contacts, footer, language");
  f.boolean("all", &o.all, "terminal: list every system version, not only the summary");
  f.boolean("offline", &o.offline, "do not download the root data update (use the embedded or cached data)");
  f.boolean("no-ct", &o.noCT,
            "do not look up the certificates issued for the domain in the Certificate Transparency logs");
  f.boolean("install", &o.install,
            "Windows: install for the current user and add it to PATH (no administrator rights)");
  f.boolean("update", &o.update, "download the newest version and replace this program (GPG signature checked)");
  f.boolean("upgrade", &o.update, "same as -update");
  f.boolean("uninstall", &o.uninstall, "Windows: remove the installed copy and its PATH entry");
  f.boolean("version", &o.version, "print version");
  return f;
}

bool isFile(const std::string& p) { return platform::fileKind(p) == platform::FileKind::Other; }

bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::string rfc3339Local(int64_t t) {
  platform::LocalTime local = platform::toLocal(t);
  char buf[40];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local.tm);
  std::string s = buf;
  long off = local.offset;
  if (off == 0) return s + "Z";
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, off / 3600, (off % 3600) / 60);
  return s + buf;
}

bool isIPLiteral(const std::string& host) { return platform::isIPAddress(host); }

std::pair<std::string, std::string> splitTarget(std::string t) {
  if (t.rfind("https://", 0) == 0) t = t.substr(8);
  if (t.rfind("http://", 0) == 0) t = t.substr(7);
  if (size_t cut = t.find_first_of("/?#"); cut != std::string::npos) t = t.substr(0, cut);
  size_t last = t.rfind(':');
  if (last != std::string::npos) {
    std::string hostPart = t.substr(0, last), port = t.substr(last + 1);
    auto count = [](const std::string& s, char c) { return (size_t)std::count(s.begin(), s.end(), c); };
    if (t[0] != '[') {
      if (count(t, ':') == 1 && count(t, '[') == 0 && count(t, ']') == 0) return {hostPart, port};
    } else {
      size_t close = t.find(']');
      if (close != std::string::npos && close + 1 == last && count(t, '[') == 1 && count(t, ']') == 1)
        return {t.substr(1, close - 1), port};
    }
  }
  size_t b = t.find_first_not_of("[]");
  if (b == std::string::npos) return {"", "443"};
  size_t e = t.find_last_not_of("[]");
  return {t.substr(b, e - b + 1), "443"};
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Options o;
  flags::FlagSet fs = declare(o);
  auto parsed = fs.parse(args);
  if (parsed.outcome == flags::FlagSet::Outcome::Help) {
    printManual(out);
    return 0;
  }
  if (parsed.outcome == flags::FlagSet::Outcome::Error) {
    err << parsed.message << "\n";
    err.flush();
    printManual(out);
    return 2;
  }
  const auto& pos = parsed.positional;

  if (o.version) {
    out << kVersion << "\n";
    return 0;
  }
  if (o.reportSetup) {
    if (Error e = reportSetup(std::cin, out)) {
      err << "tessaro: " << *e << "\n";
      return 1;
    }
    return 0;
  }
  std::string reportOpt = o.report;
  if (o.r && reportOpt.empty()) reportOpt = ".";
  if (o.update) {
    if (Error e = runUpdate(out)) {
      err << "tessaro: " << *e << "\n";
      return 1;
    }
    return 0;
  }
  if (o.install || o.uninstall) {
    Error e = o.uninstall ? uninstall() : install();
    if (e) {
      err << "tessaro: " << *e << "\n";
      return 1;
    }
    out << "tessaro " << (o.uninstall ? "removed from" : "installed in") << " " << installDir()
        << " (open a new terminal)\n";
    return 0;
  }
  if (pos.empty() && windowsOwnConsole()) {
    doubleClick();
    return 0;
  }
  if (pos.size() != 1) {
    err << kUsage << "\n";
    return 2;
  }

  // The analysis of one target.
  const std::string& target = pos[0];
  std::string lang = normaliseLang(!o.lang.empty() ? o.lang : loadConfig().Lang);

  RootData data = rootData(o.offline, o.timeout);
  installDataFiles(std::move(data.files));

  Analysis a;
  int64_t start = (int64_t)time(nullptr);
  a.Version = kVersion;
  a.Time = rfc3339Local(start);
  a.Target = target;
  a.Data = data.info;

  std::string host;
  if (isFile(target)) {
    auto certs = readCerts(target);
    if (!certs.ok()) {
      err << "tessaro: " << *certs.error << "\n";
      return 1;
    }
    a.Source = "file";
    a.served = std::move(certs.value);
  } else {
    auto [h, port] = splitTarget(target);
    host = h;
    if (!o.json) {
      err << "connecting to " << host << ":" << port << " ...\n";
      err.flush();
    }
    auto served = fetchServed(host, port, o.timeout);
    if (!served.ok()) {
      err << "tessaro: " << *served.error << "\n";
      return 1;
    }
    if (served.value.chain.empty()) {
      err << "tessaro: the server sent no certificate\n";
      return 1;
    }
    a.Source = "server";
    a.served = served.value.chain;
    a.Served = std::move(served.value);
    a.Target = port == "443" ? host : host + ":" + port;
  }

  analyse(a, host, lang, o.timeout);

  if (a.Source == "server" && !o.noCT && !isIPLiteral(host)) {
    if (!o.json) {
      err << "asking the Certificate Transparency logs (Cert Spotter) ...\n";
      err.flush();
    }
    a.CT = lookupCT(host, o.timeout);
  }

  if (!o.key.empty()) {
    auto m = keyMatches(*a.leafC, o.key);
    if (!m.ok()) {
      err << "tessaro: key: " << *m.error << "\n";
      return 1;
    }
    a.KeyMatch = m.value;
    a.Checks.push_back(m.value ? makeCheck("ok", "c_key_ok") : makeCheck("bad", "c_key_bad"));
  }

  if (!o.fix.empty()) {
    if (Error e = writeFix(a, o.fix))
      err << "tessaro: fix: " << *e << "\n";
    else
      a.FixWritten = o.fix;
  }

  std::string reportLine;
  if (!reportOpt.empty()) {
    std::string base = host;
    if (a.Source == "file") base = endsWith(target, ".pem") ? target.substr(0, target.size() - 4) : target;
    std::string path = reportPath(reportOpt, base, (int64_t)time(nullptr));
    if (Error e = writeReport(a, path, lang, o.customer, o.note))
      err << "tessaro: report: " << *e << "\n";
    else if (!o.json)
      reportLine = "\nreport written to " + absPath(path) + "\n";
  }

  if (o.json) {
    out << recordJSON(a) << "\n";
  } else {
    printText(a, o.all, out);
    if (!a.FixWritten.empty())
      out << "\ncomplete chain written to " << absPath(a.FixWritten) << " (certificate + intermediates, no root)\n";
    out << reportLine;
  }
  out.flush();
  return 0;
}

}  // namespace tessaro
