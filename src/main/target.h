// The analysis of one target, from the target text to a finished record:
// file or server, the analysis, Certificate Transparency, key, fixed chain
// and HTML report. The single run and every line of a batch go through it.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "analysis/require.h"
#include "common/result.h"
#include "fetch/probe.h"
#include "record/record.h"

namespace tessaro {

class RootData;

// What every target of a run shares.
struct TargetRun {
  std::string lang;
  std::shared_ptr<const RootData> roots;  // the root data in force
  DataInfo data;                          // what the record says of it
  Duration timeout = std::chrono::seconds(5);
  bool noCT = false;
  bool noNetwork = false;  // -no-network: nothing is sent; certificate files only
  std::string key, fix, customer, note;
  std::string name;       // -name: the host name checked and sent as SNI; empty: the target's host
  std::string saveChain;  // -save-chain: where the chain as sent goes
  std::vector<RequireItem> required;  // -require
  std::string failOn;                 // -fail-on: "warn", "bad" or empty
  std::vector<std::string> ignored;   // -ignore: check keys -fail-on passes by
  int64_t warnDays = 30;              // -warn-days
  std::string report;                // report path option ("" none, "." for -r)
  // Batch: one folder holds every report, so names carry the port and never replace another.
  bool batchReports = false;
  std::ostream* progress = nullptr;  // "connecting to ..." and the CT line; null prints none
  tls::Starttls starttls = tls::Starttls::None;  // -starttls: for targets without a scheme
  size_t connections = Service::kDefaultConnections;  // -connections: at most this many open to the server
};

// Where a server target is reached and how.
struct ServerAddress {
  std::string host, port;
  Service service;
  std::string shown;  // the record's target: host[:port], or with a mail scheme scheme://host[:port]
};

// Reads a server target: https://, the mail schemes (smtp, submission, imap,
// pop3 with STARTTLS; smtps, imaps, pop3s with TLS from the start) or
// host[:port]. `starttls` applies to a target without a scheme.
Result<ServerAddress> serverAddress(const std::string& target, tls::Starttls starttls);

struct TargetOutcome {
  Analysis a;
  // Set when the target failed; the text follows "tessaro: " ("key: ..." for the key step).
  Error error;
  // Steps that failed without ending the run, each for a "tessaro: " line ("fix: ...", "report: ...").
  std::vector<std::string> warnings;
  bool missing = false;  // an output asked for (-fix, -save-chain, the report) was not written
  // One line per failing -require item or -fail-on check, each for a "tessaro: " line.
  std::vector<std::string> gateFailures;
  bool chainSaved = false;  // -save-chain was written
  std::string reportWritten;  // the report's path, when one was written
};

// Why -no-network refuses a target that is not a file; the text follows "tessaro: ".
std::string noNetworkRefusal(const std::string& target);

// The steps of the record's "skipped" in `lang`, for one line after the analysis.
std::string skippedLine(const Analysis& a, const std::string& lang);

TargetOutcome analyseTarget(const std::string& target, const TargetRun& run);

}  // namespace tessaro
