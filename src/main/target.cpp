#include "main/target.h"

#include <ctime>
#include <memory>
#include <mutex>
#include <ostream>

#include "analysis/analyse.h"
#include "checks/caa.h"
#include "checks/checks.h"
#include "checks/keymatch.h"
#include "common/strings.h"
#include "config/config.h"
#include "ct/ct.h"
#include "fetch/aia.h"
#include "fetch/certinput.h"
#include "fetch/probe.h"
#include "main/classify.h"
#include "main/run.h"
#include "messages/messages.h"
#include "platform/files.h"
#include "platform/net.h"
#include "report/report.h"
#include "store/rootdata.h"

namespace tessaro {

namespace {


using strings::endsWith;

void say(std::ostream* progress, const std::string& line) {
  if (!progress) return;
  *progress << line << "\n";
  progress->flush();
}

// The report name depends on what is in the folder already, so concurrent
// targets choose and write their reports one at a time.
std::mutex reportLock;

// What the analysis judges and has to be asked for, all before it: the
// missing issuers (AIA), CAA, Certificate Transparency, the probe's
// follow-ups (which run while the lookups wait) and the key match.
Error gatherInput(Analysis& a, ProbeRun* probe, const std::string& checked, const TargetRun& run) {
  a.AIA = complete(a.sentChain, *run.roots, run.timeout, run.noNetwork ? Downloads::Never : Downloads::Allowed);
  const bool server = a.Source == "server";
  if (server && checkedByName(checked)) findCAA(a, checked, run.timeout);
  if (server && checkedByName(checked) && !run.noCT) {
    say(run.progress, tr(run.lang, "run_asking_ct"));
    a.CT = lookupCT(checked, run.timeout);
  }
  if (probe) a.Server = probe->finish();
  if (!run.key.empty()) {
    auto m = keyMatches(*a.sentChain.front(), run.key);
    if (!m.ok()) return "key: " + *m.error;
    a.KeyMatch = m.value;
  }
  return std::nullopt;
}

std::string shownMail(const TargetScheme& scheme, const std::string& host, const std::string& port) {
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return std::string(scheme.name) + "://" + h + (port == scheme.port ? "" : ":" + port);
}

}  // namespace

std::string noNetworkRefusal(const std::string& target) {
  return "-no-network sends nothing, so it reads certificate files only: " + target + " is a server";
}

std::string skippedLine(const Analysis& a, const std::string& lang) {
  std::string steps;
  for (const std::string& s : a.Skipped) {
    if (!steps.empty()) steps += "; ";
    if (s != "aia") {
      steps += tr(lang, "skip_" + s);
      continue;
    }
    std::string links;
    for (const AIAStep& step : a.AIA)
      if (step.Err == kNotDownloaded) links += (links.empty() ? "" : ", ") + step.URL;
    steps += tr(lang, "skip_aia", {links});
  }
  return tr(lang, "no_network_skipped", {steps});
}

Result<ServerAddress> serverAddress(const std::string& target, tls::Starttls starttls) {
  Target where = classifyTarget(target, PathKind::None);
  if (where.kind == Target::Kind::Server && starttls != tls::Starttls::None) {
    if (where.scheme && where.scheme->starttls != starttls)
      return failure<ServerAddress>("-starttls " + tls::starttlsName(starttls) + " does not go with the target " +
                                    target + ": leave one of them out");
    // host[:port] with -starttls reads as that protocol's address (its port when none is written).
    if (!where.scheme) where = classifyTarget(tls::starttlsName(starttls) + "://" + target, PathKind::None);
  }
  if (where.kind != Target::Kind::Server) return failure<ServerAddress>(where.error);
  Result<ServerAddress> r;
  ServerAddress& a = r.value;
  a.host = where.host;
  a.port = where.port;
  if (where.scheme && !where.scheme->web) {
    a.service.starttls = where.scheme->starttls;
    a.service.web = false;
    a.shown = shownMail(*where.scheme, a.host, a.port);
  } else {
    a.shown = a.port == "443" ? a.host : a.host + ":" + a.port;
  }
  return r;
}

TargetOutcome analyseTarget(const std::string& target, const TargetRun& run) {
  TargetOutcome out;
  Analysis& a = out.a;
  a.Version = kVersion;
  a.ranAt = (int64_t)time(nullptr);
  a.Time = rfc3339Local(a.ranAt);
  a.Target = target;
  a.Data = run.data;
  a.warnDays = run.warnDays;

  Target where = classifyTarget(target, pathKind(target));
  if (where.kind == Target::Kind::Error) {
    out.error = where.error;
    return out;
  }
  std::string host;
  std::unique_ptr<ProbeRun> probe;
  if (where.kind == Target::Kind::File) {
    auto certs = readCerts(target);
    if (!certs.ok()) {
      out.error = certs.error;
      return out;
    }
    a.Source = "file";
    a.sentChain = std::move(certs.value);
  } else if (run.noNetwork) {
    out.error = noNetworkRefusal(target);
    return out;
  } else {
    auto addr = serverAddress(target, run.starttls);
    if (!addr.ok()) {
      out.error = addr.error;
      return out;
    }
    host = addr.value.host;
    const std::string& port = addr.value.port;
    // An address is never sent as SNI (RFC 6066 section 3).
    addr.value.service.serverName = platform::isIPAddress(run.name) ? "" : run.name;
    addr.value.service.connections = run.connections;
    say(run.progress, tr(run.lang, "run_connecting", {host + ":" + port}));
    auto started = startProbe(host, port, run.timeout, addr.value.service);
    if (!started.ok()) {
      out.error = started.error;
      return out;
    }
    probe = std::move(started.value);
    if (probe->first().chain.empty()) {
      out.error = "the server sent no certificate";
      return out;
    }
    a.Source = "server";
    a.sentChain = probe->first().chain;
    a.Target = addr.value.shown;
  }

  // The name the certificate must cover: -name, else the host connected to.
  const std::string checked = run.name.empty() ? host : run.name;
  if (Error e = gatherInput(a, probe.get(), checked, run)) {
    out.error = e;
    return out;
  }
  analyse(a, *run.roots, checked, run.lang);
  if (run.noNetwork) {
    a.Skipped.push_back("root_data_update");
    for (const AIAStep& step : a.AIA)
      if (step.Err == kNotDownloaded) {
        a.Skipped.push_back("aia");
        break;
      }
  }
  a.Name = run.name;

  markIgnored(a.Checks, run.ignored);
  if (!run.required.empty()) a.Required = judgeRequire(run.required, a, out.gateFailures, run.lang);
  if (!run.failOn.empty()) a.Required.push_back(judgeFailOn(run.failOn, a, out.gateFailures, run.lang));

  if (!run.fix.empty()) {
    if (Error e = writeFix(a, run.fix))
      out.warnings.push_back("fix: " + *e);
    else
      a.FixWritten = run.fix;
  }
  if (!run.saveChain.empty()) {
    if (Error e = writeSentChain(a, run.saveChain))
      out.warnings.push_back("save-chain: " + *e);
    else
      out.chainSaved = true;
  }

  if (!run.report.empty()) {
    std::string base = run.batchReports ? a.Target : host;
    if (a.Source == "file") base = endsWith(target, ".pem") ? target.substr(0, target.size() - 4) : target;
    // Names on one address make reports of their own, each saying which it is.
    if (run.batchReports && !run.name.empty()) base += "-" + run.name;
    std::lock_guard lock(reportLock);
    std::string path = reportPath(run.report, base, (int64_t)time(nullptr));
    if (Error e = writeReport(a, path, run.lang, run.customer, run.note))
      out.warnings.push_back("report: " + *e);
    else
      out.reportWritten = path;
  }
  // Every warning is an output asked for and not written.
  out.missing = !out.warnings.empty();
  return out;
}

}  // namespace tessaro
