#include "main/target.h"

#include <ctime>
#include <filesystem>
#include <mutex>
#include <ostream>

#include "analysis/analyse.h"
#include "checks/checks.h"
#include "checks/keymatch.h"
#include "config/config.h"
#include "ct/ct.h"
#include "fetch/certinput.h"
#include "fetch/probe.h"
#include "main/run.h"
#include "platform/files.h"
#include "report/report.h"

namespace tessaro {

namespace {

bool isFile(const std::string& p) { return platform::fileKind(p) == platform::FileKind::Other; }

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

// Automatic names carry the time to the second: in a batch, two targets of
// one name in one second would overwrite each other, so the later one gets -2, -3, ...
std::string unusedName(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(platform::fsPath(path), ec)) return path;
  std::string stem = path.substr(0, path.size() - 5);  // ".html"
  for (int n = 2;; n++) {
    std::string next = stem + "-" + std::to_string(n) + ".html";
    if (!std::filesystem::exists(platform::fsPath(next), ec)) return next;
  }
}

}  // namespace

TargetOutcome analyseTarget(const std::string& target, const TargetRun& run) {
  TargetOutcome out;
  Analysis& a = out.a;
  a.Version = kVersion;
  a.Time = rfc3339Local((int64_t)time(nullptr));
  a.Target = target;
  a.Data = run.data;

  std::string host;
  if (isFile(target)) {
    auto certs = readCerts(target);
    if (!certs.ok()) {
      out.error = certs.error;
      return out;
    }
    a.Source = "file";
    a.served = std::move(certs.value);
  } else {
    auto [h, port] = splitTarget(target);
    host = h;
    say(run.progress, "connecting to " + host + ":" + port + " ...");
    auto served = fetchServed(host, port, run.timeout);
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

  analyse(a, host, run.lang, run.timeout);

  if (a.Source == "server" && !run.noCT && !isIPLiteral(host)) {
    say(run.progress, "asking the Certificate Transparency logs (Cert Spotter) ...");
    a.CT = lookupCT(host, run.timeout);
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

  if (!run.fix.empty()) {
    if (Error e = writeFix(a, run.fix))
      out.warnings.push_back("fix: " + *e);
    else
      a.FixWritten = run.fix;
  }

  if (!run.report.empty()) {
    std::string base = run.batchReports ? a.Target : host;
    if (a.Source == "file") base = endsWith(target, ".pem") ? target.substr(0, target.size() - 4) : target;
    std::lock_guard lock(reportLock);
    std::string path = reportPath(run.report, base, (int64_t)time(nullptr));
    if (run.batchReports) path = unusedName(path);
    if (Error e = writeReport(a, path, run.lang, run.customer, run.note))
      out.warnings.push_back("report: " + *e);
    else
      out.reportWritten = path;
  }
  return out;
}

}  // namespace tessaro
