// Batch runs: many targets from a list, analysed concurrently with the root
// data loaded once, one JSON line per target on standard output in list order.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "main/target.h"
#include "report/metrics.h"

namespace tessaro {

inline constexpr int64_t kMaxJobs = 256;
// Targets at a time for a list with a server in it when -j is not given.
inline constexpr int64_t kServerJobs = 16;

struct Shard {
  int64_t k = 1, n = 1;  // this process takes the lines whose index modulo n is k-1
};
// "K/N" with 1 <= K <= N; nullopt for anything else.
std::optional<Shard> parseShard(const std::string& text);

// One line of a target list.
struct BatchEntry {
  size_t line = 0;     // 1 for the first line of the list
  std::string target;  // a file path or a server address, as written
  std::string name;    // the host name written after the target, if any
};
// The targets of a list: blank lines and lines starting with "#" skipped,
// a final carriage return dropped, only the lines of `shard`. A line that
// names an existing file as a whole is that file even when it holds spaces;
// otherwise the text after the last space is a host name.
std::vector<BatchEntry> batchEntries(const std::string& list, const Shard& shard);

// Targets at a time when -j is not given. A file is work for a core, so a
// list of files takes one per core. A server mostly waits on the network and
// holds up to two of the batch's connections, which its server feels, so a
// list with any server takes kServerJobs: its servers set how long it runs.
int64_t defaultJobs(const std::vector<BatchEntry>& entries, int cores);

struct BatchSettings {
  std::string list;  // the list's path, "-" for standard input
  int64_t jobs = 0;  // 0: defaultJobs
  Shard shard;
  bool progress = false;  // a progress line on `err` (standard error is a terminal)
  bool prometheus = false;  // one block of metrics at the end in place of JSON Lines
};

// What one target gives: its JSON line, and the failed steps that did not end it.
struct BatchLine {
  std::string line;
  std::vector<std::string> warnings;  // each for a "tessaro: <target>: " line
  bool failed = false;                // not analysed, or an output asked for not written
  bool gateFailed = false;            // -require or -fail-on failed
  std::optional<TargetMetrics> metrics;  // with BatchSettings::prometheus, in place of `line`
};

// An interrupt of a batch: noted() turns true when it came, and late(i, ...)
// takes each finished line that could not go out in order.
struct Interrupt {
  std::function<bool()> noted;
  std::function<void(size_t, BatchLine&)> late;
};

// Calls work(i) for every i below `count` on `jobs` threads and emit(i, ...)
// on the calling thread in index order. Target i starts only while fewer than
// jobs + window lines wait for printing or run; tick(finished, failed) is
// called about every 250 ms while the next line in order is still missing.
// When halted() turns true after an emit, no further target starts and
// nothing more is emitted; the targets already running are waited for.
// When interrupt.noted() turns true, no further target starts, every finished
// line goes out (through emit as far as the order goes, then through
// interrupt.late) and it returns at once: the targets still running are left
// to the end of the process, so `work` must not refer to what the caller
// frees after the return.
void runInOrder(size_t count, size_t jobs, size_t window, const std::function<BatchLine(size_t)>& work,
                const std::function<void(size_t, BatchLine&)>& emit, const std::function<void(size_t, size_t)>& tick,
                const std::function<bool()>& halted = nullptr, const Interrupt& interrupt = {});

// Runs the batch; returns the exit status: 0 when every target was analysed,
// 1 when some failed or the list could not be read, else 3 when a -require
// or -fail-on gate failed for any target. The batch stops at the first line
// that `out` could not take (status 1).
int runBatch(const BatchSettings& settings, const TargetRun& run, std::istream& in, std::ostream& out,
             std::ostream& err);

}  // namespace tessaro
