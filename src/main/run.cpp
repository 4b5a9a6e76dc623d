#include "main/run.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <iostream>

#include "bundle/bundle.h"
#include "common/timelimit.h"
#include "config/config.h"
#include "docs/docs.h"
#include "flags/flags.h"
#include "install/install.h"
#include "fetch/certinput.h"
#include "main/batch.h"
#include "main/classify.h"
#include "main/target.h"
#include "report/text.h"
#include "messages/messages.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/net.h"
#include "platform/output.h"
#include "platform/process.h"
#include "store/rootdata.h"
#include "update/update.h"

namespace tessaro {

namespace {

constexpr const char* kUsage =
    "usage: tessaro [options] <https://site | host[:port] | certificate file>      manual: tessaro -help";

// Ten years: longer than any certificate a public store accepts.
constexpr int64_t kMaxWarnDays = 3650;

struct Options {
  std::string key, fix, lang, report, customer, note;
  bool json = false, r = false, reportSetup = false, all = false, offline = false, noCT = false;
  bool noNetwork = false;
  bool install = false, update = false, uninstall = false, version = false;
  Duration timeout = std::chrono::seconds(5);
  std::string targets, shard, starttls, format;
  int64_t jobs = 0;
  bool jobsGiven = false;  // -j written: it wins over the default of the list
  int64_t connections = Service::kDefaultConnections;
  std::string name, require, failOn, roots, saveChain;
  std::vector<RequireItem> required;  // -require, parsed
  std::string ignore;
  std::vector<std::string> ignored;  // -ignore, parsed
  int64_t warnDays = 30;
};

flags::FlagSet declare(Options& o) {
  flags::FlagSet f;
  f.text("key", &o.key, "private key to check against the certificate (stays on this computer)");
  f.text("fix", &o.fix, "write the complete chain to serve (certificate + intermediates, PEM) to this file");
  f.boolean("json", &o.json, "JSON output");
  f.duration("t", &o.timeout, "timeout for each connection", timeoutProblem);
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
  f.boolean("no-network", &o.noNetwork,
            "send nothing at all: no root data update, issuer (AIA), CAA or CT lookups; certificate files only");
  f.boolean("install", &o.install,
            "Windows: install for the current user and add it to PATH (no administrator rights)");
  f.boolean("update", &o.update, "download the newest version and replace this program (GPG signature checked)");
  f.boolean("upgrade", &o.update, "same as -update");
  f.boolean("uninstall", &o.uninstall, "Windows: remove the installed copy and its PATH entry");
  f.boolean("version", &o.version, "print version");
  f.text("targets", &o.targets, "analyse every target of this file (one per line, - for standard input): JSON Lines");
  f.integer("j", &o.jobs,
            "with -targets: how many targets are analysed at a time (default: cores for files, 16 with servers)");
  f.text("format", &o.format, "with -targets: jsonl (one JSON record per line, the default) or prometheus (metrics)");
  f.text("shard", &o.shard, "with -targets: take only share K of N of the list (K/N, by line number)");
  f.text("name", &o.name, "host name (sent as SNI) or IP address (never sent) to check, apart from the address connected to");
  f.text("require", &o.require,
         "fail with status 3 unless these trust the certificate: \"android:7.0,ios:12,windows,linux:debian-12\"");
  f.text("fail-on", &o.failOn, "fail with status 3 when a check of this level or worse is present: warn or bad");
  f.text("ignore", &o.ignore, "check keys (as in -json) that -fail-on passes by, comma-separated: c_sct_none");
  f.integer("warn-days", &o.warnDays, "warn when the certificate expires in fewer days than this (default 30)");
  f.text("roots", &o.roots, "file of your own root certificates, checked as one more store (own roots)");
  f.text("save-chain", &o.saveChain, "write the certificates as the server sent them (PEM) to this file");
  f.integer("connections", &o.connections, "at most this many connections open to the server at once (default 8)");
  f.text("starttls", &o.starttls,
         tls::starttlsNames(" or ") + ": start TLS with that protocol's command (host:port targets)");
  return f;
}

// A bad option or value: its line and the usage line, both on standard error,
// so a pipe reading standard output gets nothing.
int usageError(const std::string& line, std::ostream& err) {
  err << line << "\n" << kUsage << "\n";
  err.flush();
  return 2;
}

std::string invalidValue(const std::string& flag, const std::string& value, const std::string& why) {
  return "invalid value " + flags::quote(value) + " for flag -" + flag + ": " + why;
}

// Values the parser cannot judge; empty when all are good.
std::string checkValues(Options& o) {
  if (!o.lang.empty() && o.lang != "en" && o.lang != "it") return invalidValue("lang", o.lang, "en or it");
  if (!o.failOn.empty() && o.failOn != "warn" && o.failOn != "bad")
    return invalidValue("fail-on", o.failOn, "warn or bad");
  if (!o.name.empty() && !hostName(o.name) && !platform::isIPAddress(o.name))
    return invalidValue("name", o.name, "a host name or an IP address");
  if (!o.starttls.empty() && tls::starttlsByName(o.starttls) == tls::Starttls::None)
    return invalidValue("starttls", o.starttls, tls::starttlsNames(" or "));
  if (!o.format.empty() && o.format != "jsonl" && o.format != "prometheus")
    return invalidValue("format", o.format, "jsonl or prometheus");
  if (o.connections < 1 || o.connections > int64_t(Service::kMaxConnections))
    return invalidValue("connections", std::to_string(o.connections),
                        "between 1 and " + std::to_string(Service::kMaxConnections));
  if (!o.require.empty()) {
    auto items = parseRequire(o.require);
    if (!items.ok()) return invalidValue("require", o.require, *items.error);
    o.required = std::move(items.value);
  }
  if (!o.ignore.empty()) {
    auto keys = parseIgnore(o.ignore);
    if (!keys.ok()) return invalidValue("ignore", o.ignore, *keys.error);
    o.ignored = std::move(keys.value);
  }
  if (o.warnDays < 1 || o.warnDays > kMaxWarnDays)
    return invalidValue("warn-days", std::to_string(o.warnDays), "between 1 and " + std::to_string(kMaxWarnDays));
  return "";
}

// A second target, or an option written after the target, where the parser
// has stopped reading options.
std::string extraArgument(const std::vector<std::string>& pos) {
  const std::string& extra = pos[1];
  std::string line = "tessaro: extra argument " + flags::quote(extra) + " after the target " + flags::quote(pos[0]);
  if (extra.size() > 1 && extra[0] == '-')
    return line + ": options go before the target";
  return line + ": one target per run (a list goes with -targets FILE)";
}

// -roots: the certificates of the file become the store of family "own".
Result<std::optional<Store>> ownRoots(const std::string& path) {
  if (path.empty()) return {};
  auto certs = readCerts(path);
  if (!certs.ok()) return failure<std::optional<Store>>("roots: " + *certs.error);
  auto own = ownStore(certs.value);
  if (!own.ok()) return failure<std::optional<Store>>("roots: " + path + ": " + *own.error);
  return success<std::optional<Store>>(std::move(own.value));
}

// The terminal report folds to the terminal's width (80 elsewhere) and
// colours its marks only on a terminal, and never under NO_COLOR.
TextStyle textStyle(const std::ostream& out, const std::string& lang) {
  TextStyle style;
  style.lang = lang;
  if (&out != &std::cout) return style;
  platform::StandardOutputTerminal term = platform::standardOutputTerminal();
  if (term.terminal && term.columns > 0) style.width = (size_t)term.columns;
  style.colour = term.terminal && term.colours && !platform::getEnv("NO_COLOR");
  return style;
}

// The language, the root data and the options every target of the run shares.
TargetRun targetRun(const Options& o, const std::string& reportOpt, std::optional<Store> own) {
  TargetRun tr;
  tr.lang = o.lang;
  if (tr.lang.empty()) tr.lang = loadConfig().Lang;
  tr.lang = normaliseLang(tr.lang);
  DataSet data = rootData(o.offline || o.noNetwork, o.timeout);
  RootData roots = data.prepared ? RootData::fromImage(data.prepared, std::move(own))
                                 : RootData::fromFiles(std::move(data.files), std::move(own));
  tr.roots = std::make_shared<const RootData>(std::move(roots));
  tr.data = data.info;
  tr.timeout = o.timeout;
  tr.noCT = o.noCT || o.noNetwork;
  tr.noNetwork = o.noNetwork;
  tr.key = o.key;
  tr.fix = o.fix;
  tr.customer = o.customer;
  tr.note = o.note;
  tr.report = reportOpt;
  tr.name = o.name;
  tr.saveChain = o.saveChain;
  tr.required = o.required;
  tr.failOn = o.failOn;
  tr.ignored = o.ignored;
  tr.warnDays = o.warnDays;
  tr.starttls = tls::starttlsByName(o.starttls);
  tr.connections = size_t(o.connections);
  return tr;
}

// A usage error of the batch options: the parser's kind of line.
int badValue(const std::string& flag, const std::string& value, const std::string& why, std::ostream& err) {
  return usageError(invalidValue(flag, value, why), err);
}

int batch(const Options& o, const std::string& reportOpt, const std::vector<std::string>& pos, std::ostream& out,
          std::ostream& err, std::shared_ptr<const RootData>* keep) {
  if (!pos.empty())
    return usageError("tessaro: extra argument " + flags::quote(pos[0]) + ": -targets reads the targets from its list",
                      err);
  if (o.jobsGiven && (o.jobs < 1 || o.jobs > kMaxJobs))
    return badValue("j", std::to_string(o.jobs), "between 1 and " + std::to_string(kMaxJobs), err);
  BatchSettings bs;
  bs.list = o.targets;
  bs.jobs = o.jobsGiven ? o.jobs : 0;
  bs.prometheus = o.format == "prometheus";
  if (!o.shard.empty()) {
    auto s = parseShard(o.shard);
    if (!s) return badValue("shard", o.shard, "want K/N with 1 <= K <= N", err);
    bs.shard = *s;
  }
  for (auto [flag, value] : {std::pair{"fix", &o.fix}, std::pair{"save-chain", &o.saveChain}})
    if (!value->empty()) {
      err << "tessaro: -" << flag << " writes one file, so it cannot be used with -targets\n";
      return 2;
    }
  // Reports of a batch go into one folder, each under its automatic name; a
  // folder that is not there is a mistyped path, as in a single run.
  if (!reportOpt.empty()) {
    if (!platform::isDirectory(reportOpt)) {
      err << "tessaro: report: " << platform::nativePath(reportOpt) << ": not a folder\n";
      return 1;
    }
  }
  auto own = ownRoots(o.roots);
  if (!own.ok()) {
    err << "tessaro: " << *own.error << "\n";
    return 1;
  }
  bs.progress = &err == &std::cerr && platform::stderrIsTerminal();
  TargetRun tr = targetRun(o, reportOpt, std::move(own.value));
  if (keep) *keep = tr.roots;
  platform::catchInterrupts();
  return runBatch(bs, tr, std::cin, out, err);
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

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        std::shared_ptr<const RootData>* keep) {
  Options o;
  flags::FlagSet fs = declare(o);
  auto parsed = fs.parse(args);
  if (parsed.outcome == flags::FlagSet::Outcome::Help) {
    printManual(out);
    return 0;
  }
  if (parsed.outcome == flags::FlagSet::Outcome::Error) return usageError(parsed.message, err);
  if (std::string bad = checkValues(o); !bad.empty()) return usageError(bad, err);
  const auto& pos = parsed.positional;
  o.jobsGiven = std::find(parsed.given.begin(), parsed.given.end(), "j") != parsed.given.end();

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
  const std::string reportOpt = o.r && o.report.empty() ? std::string(".") : o.report;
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
  if (!o.targets.empty()) return batch(o, reportOpt, pos, out, err, keep);
  if (!o.shard.empty()) return usageError("-shard splits a list: give it with -targets", err);
  if (!o.format.empty()) return usageError("-format chooses the output of a list: give it with -targets", err);
  if (pos.empty() && windowsOwnConsole()) {
    doubleClick();
    return 0;
  }
  if (pos.size() > 1) return usageError(extraArgument(pos), err);
  if (pos.empty()) {
    err << kUsage << "\n";
    return 2;
  }

  // The analysis of one target. A target that cannot be one ends the run
  // before anything is downloaded, read or sent.
  Target where = classifyTarget(pos[0], pathKind(pos[0]));
  if (where.kind == Target::Kind::Error && where.status == 2) {
    err << "tessaro: " << where.error << "\n";
    return 2;
  }
  if (o.noNetwork && where.kind == Target::Kind::Server) {
    err << "tessaro: " << noNetworkRefusal(pos[0]) << "\n";
    return 2;
  }
  auto own = ownRoots(o.roots);
  if (!own.ok()) {
    err << "tessaro: " << *own.error << "\n";
    return 1;
  }
  TargetRun tr = targetRun(o, reportOpt, std::move(own.value));
  if (keep) *keep = tr.roots;
  tr.progress = o.json ? nullptr : &err;
  TargetOutcome t = analyseTarget(pos[0], tr);
  if (t.error) {
    err << "tessaro: " << *t.error << "\n";
    return 1;
  }
  for (const auto& w : t.warnings) err << "tessaro: " << w << "\n";
  const Analysis& a = t.a;
  if (!a.Skipped.empty()) err << "tessaro: " << skippedLine(a, tr.lang) << "\n";

  if (o.json) {
    out << recordJSON(a) << "\n";
  } else {
    printText(a, o.all, out, textStyle(out, tr.lang));
    const std::string& lang = tr.lang;
    if (!a.FixWritten.empty()) out << "\n" << ::tessaro::tr(lang, "run_fix_written", {absPath(a.FixWritten)}) << "\n";
    if (t.chainSaved)
      out << "\n"
          << ::tessaro::tr(lang, a.Source == "file" ? "run_chain_saved_file" : "run_chain_saved",
                           {absPath(o.saveChain), (int64_t)a.sentChain.size()})
          << "\n";
    if (!t.reportWritten.empty()) out << "\n" << ::tessaro::tr(lang, "run_report_written", {absPath(t.reportWritten)}) << "\n";
  }
  out.flush();
  for (const std::string& line : t.gateFailures) err << "tessaro: " << line << "\n";
  err.flush();
  // A file asked for and not written outweighs the gate.
  if (t.missing) return 1;
  return t.gateFailures.empty() ? 0 : 3;
}

}  // namespace tessaro
