#include "main/batch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "common/strings.h"
#include "common/textfile.h"
#include "json/writer.h"
#include "main/classify.h"
#include "messages/messages.h"
#include "platform/files.h"
#include "platform/net.h"
#include "platform/process.h"
#include "tls/tls.h"

namespace tessaro {

namespace {

using Clock = std::chrono::steady_clock;


bool parseCount(const std::string& s, int64_t& out) {
  if (s.empty() || s.size() > 18) return false;
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

Result<std::string> readList(const std::string& path, std::istream& in) {
  if (path == "-") return Result<std::string>{std::string(std::istreambuf_iterator<char>(in), {}), {}};
  std::ifstream f(platform::fsPath(path), std::ios::binary);
  if (!f) return failure<std::string>(path + ": cannot read the target list");
  std::ostringstream s;
  s << f.rdbuf();
  return Result<std::string>{s.str(), {}};
}

std::string errorLine(const BatchEntry& e, const std::string& error) {
  json::Value v = json::Value::object();
  v.set("target", json::Value::string(e.target)).set("error", json::Value::string(error));
  v.setOmitEmpty("name", e.name);
  return v.line();
}

// A line that goes out of list order carries its line of the list, last.
std::string withListLine(const std::string& line, size_t listLine) {
  if (line.empty() || line.back() != '}') return line;
  return line.substr(0, line.size() - 1) + ", \"line\": " + std::to_string(listLine) + "}";
}

}  // namespace

std::optional<Shard> parseShard(const std::string& text) {
  size_t slash = text.find('/');
  if (slash == std::string::npos) return std::nullopt;
  Shard s;
  if (!parseCount(text.substr(0, slash), s.k) || !parseCount(text.substr(slash + 1), s.n)) return std::nullopt;
  if (s.k < 1 || s.k > s.n) return std::nullopt;
  return s;
}

std::vector<BatchEntry> batchEntries(const std::string& list, const Shard& shard) {
  std::vector<BatchEntry> out;
  size_t lineNo = 0;
  for (size_t at = 0; at < list.size();) {
    size_t nl = list.find('\n', at);
    std::string line = list.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    at = nl == std::string::npos ? list.size() : nl + 1;
    lineNo++;
    if (int64_t((lineNo - 1) % uint64_t(shard.n)) != shard.k - 1) continue;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = strings::trimBlanks(line);
    if (line.empty() || line[0] == '#') continue;
    BatchEntry e;
    e.line = lineNo;
    e.target = line;
    std::error_code ec;
    size_t space = line.find_last_of(" \t");
    if (space != std::string::npos && !std::filesystem::is_regular_file(platform::fsPath(line), ec)) {
      e.target = strings::trimBlanks(line.substr(0, space));
      e.name = line.substr(space + 1);
    }
    out.push_back(std::move(e));
  }
  return out;
}

int64_t defaultJobs(const std::vector<BatchEntry>& entries, int cores) {
  for (const auto& e : entries)
    if (classifyTarget(e.target, pathKind(e.target)).kind == Target::Kind::Server) return kServerJobs;
  return std::clamp<int64_t>(cores, 1, kMaxJobs);
}

void runInOrder(size_t count, size_t jobs, size_t window, const std::function<BatchLine(size_t)>& work,
                const std::function<void(size_t, BatchLine&)>& emit, const std::function<void(size_t, size_t)>& tick,
                const std::function<bool()>& halted, const Interrupt& interrupt) {
  // Shared with the workers, which an interrupt leaves running.
  struct State {
    std::mutex mu;
    std::condition_variable room, arrived;
    size_t taken = 0, printed = 0, finished = 0, failed = 0;
    bool stop = false;
    std::map<size_t, BatchLine> done;
    std::function<BatchLine(size_t)> work;
  };
  auto st = std::make_shared<State>();
  st->work = work;
  const size_t limit = jobs + window;

  auto worker = [st, count, limit] {
    for (;;) {
      size_t i;
      {
        std::unique_lock lock(st->mu);
        st->room.wait(lock, [&] { return st->stop || st->taken >= count || st->taken < st->printed + limit; });
        if (st->stop || st->taken >= count) return;
        i = st->taken++;
      }
      BatchLine line = st->work(i);
      {
        std::lock_guard lock(st->mu);
        if (st->stop) return;
        st->finished++;
        if (line.failed) st->failed++;
        st->done.emplace(i, std::move(line));
      }
      st->arrived.notify_one();
    }
  };
  std::vector<std::thread> threads;
  for (size_t t = 0; t < std::min(jobs, count); t++) threads.emplace_back(worker);

  // Every finished line goes out: those in order first, then the rest as `late`.
  auto flushFinished = [&](size_t next) {
    std::map<size_t, BatchLine> left;
    {
      std::lock_guard lock(st->mu);
      st->stop = true;
      left.swap(st->done);
    }
    st->room.notify_all();
    for (auto it = left.begin(); it != left.end() && it->first == next; it = left.erase(it), next++)
      emit(it->first, it->second);
    for (auto& [i, line] : left) interrupt.late(i, line);
    for (auto& t : threads) t.detach();
  };

  for (size_t next = 0; next < count; next++) {
    BatchLine line;
    {
      std::unique_lock lock(st->mu);
      while (!st->done.count(next)) {
        if (interrupt.noted && interrupt.noted()) {
          lock.unlock();
          flushFinished(next);
          return;
        }
        if (st->arrived.wait_for(lock, std::chrono::milliseconds(250)) == std::cv_status::timeout && tick) {
          size_t f = st->finished, bad = st->failed;
          lock.unlock();
          tick(f, bad);
          lock.lock();
        }
      }
      auto it = st->done.find(next);
      line = std::move(it->second);
      st->done.erase(it);
    }
    emit(next, line);
    line = BatchLine{};
    bool halt = halted && halted();
    {
      std::lock_guard lock(st->mu);
      st->printed = next + 1;
      st->stop = halt;
    }
    // One line out makes room for one target; waking every worker for it
    // costs the printing thread more than the workers' own work.
    if (halt) {
      st->room.notify_all();
      break;
    }
    st->room.notify_one();
    if (interrupt.noted && interrupt.noted()) {
      flushFinished(next + 1);
      return;
    }
  }
  st->room.notify_all();
  for (auto& t : threads) t.join();
}

int runBatch(const BatchSettings& settings, const TargetRun& run, std::istream& in, std::ostream& out,
             std::ostream& err) {
  auto list = readList(settings.list, in);
  if (!list.ok()) {
    err << "tessaro: " << *list.error << "\n";
    return 1;
  }
  std::string& text = list.value;
  if (dropByteOrderMark(text) == TextStart::UTF16) {
    err << "tessaro: " << settings.list << ": " << utf16Refusal("the target list") << "\n";
    return 1;
  }
  std::vector<BatchEntry> entries = batchEntries(text, settings.shard);
  if (entries.empty()) return 0;
  const int cores = platform::coreCount();
  int64_t wanted = settings.jobs > 0 ? settings.jobs : defaultJobs(entries, cores);
  size_t jobs = size_t(std::min<int64_t>(wanted, int64_t(entries.size())));
  // Probes make several handshakes at a time: a bound for all of them keeps
  // a shared server from queueing them past their time limits, and the
  // sockets within what the process may open.
  size_t connections = std::max<size_t>(2 * jobs, 8);
  tls::limitConnections(connections);
  platform::allowOpenFiles(int64_t(64 + 2 * connections));
  // A batch's hundreds of short-lived handshake threads would otherwise each
  // get a heap of their own to leave partly used (some 20 MiB of the peak).
  platform::limitHeapArenas(std::max(2, cores));
  // The workers may outlive this call (an interrupt leaves them running).
  auto quiet = std::make_shared<TargetRun>(run);
  quiet->progress = nullptr;
  quiet->batchReports = true;
  auto listed = std::make_shared<const std::vector<BatchEntry>>(entries);

  const bool prometheus = settings.prometheus;
  auto work = [quiet, listed, prometheus](size_t i) {
    const BatchEntry& e = (*listed)[i];
    BatchLine b;
    if (!e.name.empty() && !hostName(e.name) && !platform::isIPAddress(e.name)) {
      b.failed = true;
      if (prometheus) b.metrics = failedMetrics(e.target, e.name);
      b.line = errorLine(e, "after the target, \"" + e.name + "\" is not a host name");
      return b;
    }
    TargetOutcome t;
    if (e.name.empty()) {
      t = analyseTarget(e.target, *quiet);
    } else {
      TargetRun named = *quiet;
      named.name = e.name;
      t = analyseTarget(e.target, named);
    }
    b.warnings = std::move(t.warnings);
    b.warnings.insert(b.warnings.end(), t.gateFailures.begin(), t.gateFailures.end());
    b.failed = t.error || t.missing;
    b.gateFailed = !t.gateFailures.empty();
    // Metrics carry no error text: it goes to standard error.
    if (prometheus && t.error) b.warnings.push_back(*t.error);
    if (prometheus)
      b.metrics = t.error ? failedMetrics(e.target, e.name) : targetMetrics(t.a, e.name, int64_t(time(nullptr)));
    else
      b.line = t.error ? errorLine(e, *t.error) : toJSON(t.a).line();
    return b;
  };

  Clock::time_point start = Clock::now(), shown = start;
  size_t failed = 0, gateFailed = 0, shownWidth = 0, shownDone = 0, shownBad = 0;
  // The counts come from the workers and from the lines out, which lag
  // behind them: the line shows the most either has seen, so it never falls.
  auto progress = [&](size_t done, size_t bad) {
    done = shownDone = std::max(shownDone, done);
    bad = shownBad = std::max(shownBad, bad);
    char seconds[32];
    snprintf(seconds, sizeof seconds, "%.1f", std::chrono::duration<double>(Clock::now() - start).count());
    std::string text =
        tr(run.lang, "batch_progress", {int64_t(done), int64_t(entries.size()), int64_t(bad), std::string(seconds)});
    shownWidth = text.size();  // ASCII in both languages
    err << "\r" << text;
    err.flush();
    shown = Clock::now();
  };
  std::vector<TargetMetrics> metrics;
  auto print = [&](size_t i, BatchLine& b, const std::string& line) {
    if (b.metrics) {
      metrics.push_back(std::move(*b.metrics));
    } else {
      out << line << "\n";
      out.flush();
    }
    // A message goes on a line of its own, over the progress line (blanked: no terminal escapes).
    if (!b.warnings.empty() && shownWidth) err << "\r" << std::string(shownWidth, ' ') << "\r";
    for (const auto& w : b.warnings) err << "tessaro: " << entries[i].target << ": " << w << "\n";
    if (b.failed) failed++;
    if (b.gateFailed) gateFailed++;
    if (settings.progress && Clock::now() - shown >= std::chrono::milliseconds(100)) progress(i + 1, failed);
  };
  auto emit = [&](size_t i, BatchLine& b) { print(i, b, b.line); };
  Interrupt interrupt;
  interrupt.noted = [] { return platform::interruptSignal() != 0; };
  interrupt.late = [&](size_t i, BatchLine& b) { print(i, b, withListLine(b.line, entries[i].line)); };
  std::function<void(size_t, size_t)> tick;
  if (settings.progress) tick = progress;
  // The window lets other targets go on while one is slow, and bounds what
  // waits for it: a few lines per worker would stall them all behind any
  // target a little slower than the rest (a thread's first, say).
  // A reader that went away, or a disk that is full, wants no more lines.
  bool lost = false;
  auto halted = [&] { return lost = !out; };
  runInOrder(entries.size(), jobs, std::max<size_t>(16 * jobs, 256), work, emit, tick, halted, interrupt);
  if (settings.prometheus) {
    out << metricsBlock(metrics);
    out.flush();
    lost = !out;
  }
  if (int sig = platform::interruptSignal()) {
    if (settings.progress) err << "\n";
    err << "tessaro: " << tr(run.lang, "batch_interrupted") << "\n";
    err.flush();
    return 128 + sig;
  }
  tls::limitConnections(0);
  if (settings.progress) {
    progress(entries.size(), failed);
    err << "\n";
  }
  err.flush();
  if (lost) return 1;
  // As in a single run, a target not analysed (or an output not written) outweighs the gate.
  if (failed) return 1;
  return gateFailed ? 3 : 0;
}


}  // namespace tessaro
