#include "main/target.h"

#include <ctime>
#include <mutex>
#include <ostream>

#include "analysis/analyse.h"
#include "checks/checks.h"
#include "checks/keymatch.h"
#include "config/config.h"
#include "ct/ct.h"
#include "fetch/certinput.h"
#include "fetch/probe.h"
#include "main/classify.h"
#include "main/run.h"
#include "platform/files.h"
#include "report/report.h"

namespace tessaro {

namespace {


bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void say(std::ostream* progress, const std::string& line) {
  if (!progress) return;
  *progress << line << "\n";
  progress->flush();
}

// The report name depends on what is in the folder already, so concurrent
// targets choose and write their reports one at a time.
std::mutex reportLock;

}  // namespace

TargetOutcome analyseTarget(const std::string& target, const TargetRun& run) {
  TargetOutcome out;
  Analysis& a = out.a;
  a.Version = kVersion;
  a.Time = rfc3339Local((int64_t)time(nullptr));
  a.Target = target;
  a.Data = run.data;

  Target where = classifyTarget(target, pathKind(target));
  if (where.kind == Target::Kind::Error) {
    out.error = where.error;
    return out;
  }
  std::string host;
  if (where.kind == Target::Kind::File) {
    auto certs = readCerts(target);
    if (!certs.ok()) {
      out.error = certs.error;
      return out;
    }
    a.Source = "file";
    a.served = std::move(certs.value);
  } else {
    host = where.host;
    const std::string& port = where.port;
    say(run.progress, "connecting to " + host + ":" + port + " ...");
    auto served = fetchServed(host, port, run.timeout, run.name);
    if (!served.ok()) {
      out.error = served.error;
      return out;
    }
    if (served.value.chain.empty()) {
      out.error = "the server sent no certificate";
      return out;
    }
    a.Source = "server";
    a.served = served.value.chain;
    a.Served = std::move(served.value);
    a.Target = port == "443" ? host : host + ":" + port;
  }

  // The name the certificate must cover: -name, else the host connected to.
  const std::string checked = run.name.empty() ? host : run.name;
  analyse(a, checked, run.lang, run.timeout);

  if (a.Source == "server" && !run.noCT && !isIPLiteral(checked)) {
    say(run.progress, "asking the Certificate Transparency logs (Cert Spotter) ...");
    a.CT = lookupCT(checked, run.timeout);
  }

  if (!run.key.empty()) {
    auto m = keyMatches(*a.leafC, run.key);
    if (!m.ok()) {
      out.error = "key: " + *m.error;
      return out;
    }
    a.KeyMatch = m.value;
    a.Checks.push_back(m.value ? makeCheck("ok", "c_key_ok") : makeCheck("bad", "c_key_bad"));
  }

  if (!run.required.empty()) a.Required = judgeRequire(run.required, a, out.gateFailures);
  if (!run.failOn.empty()) a.Required.push_back(judgeFailOn(run.failOn, a, out.gateFailures));

  if (!run.fix.empty()) {
    if (Error e = writeFix(a, run.fix))
      out.warnings.push_back("fix: " + *e);
    else
      a.FixWritten = run.fix;
  }
  if (!run.saveChain.empty()) {
    if (Error e = writeServedChain(a, run.saveChain))
      out.warnings.push_back("save-chain: " + *e);
    else
      out.chainSaved = true;
  }

  if (!run.report.empty()) {
    std::string base = run.batchReports ? a.Target : host;
    if (a.Source == "file") base = endsWith(target, ".pem") ? target.substr(0, target.size() - 4) : target;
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
