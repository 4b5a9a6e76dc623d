#include "fetch/probe.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "fetch/pickorder.h"
#include "platform/net.h"
#include "tls/tls.h"

namespace tessaro {

namespace {

using Clock = std::chrono::steady_clock;
using tls::Failure;

std::string versionName(uint16_t v) {
  switch (v) {
    case 0x0300: return "SSLv3";
    case 0x0301: return "TLS 1.0";
    case 0x0302: return "TLS 1.1";
    case 0x0303: return "TLS 1.2";
    case 0x0304: return "TLS 1.3";
  }
  char buf[8];
  snprintf(buf, sizeof buf, "0x%04X", v);
  return buf;
}

std::string hex4(uint16_t v) {
  char buf[8];
  snprintf(buf, sizeof buf, "0x%04X", v);
  return buf;
}

// Every suite the library can offer, current ones first, every group, and
// the old signature and key sizes: a version probe any server can answer.
tls::Settings anySuite(tls::Settings s) {
  s.cipherList = tls::everySuite();
  s.groups = tls::allGroups();
  s.securityLevel = 0;
  return s;
}

// An offer of exactly these suites, at version `v` only.
tls::Settings suitesOffer(uint16_t v, const std::vector<tls::SuiteDesc>& suites) {
  std::string list;
  for (const auto& d : suites) list += (list.empty() ? "" : ":") + d.openssl;
  tls::Settings s = anySuite({});
  s.minVersion = s.maxVersion = v;
  s.cipherList = list + ":@SECLEVEL=0";
  return s;
}

// The first handshake's groups: the default ones without the hybrids, so
// that its one key share (X25519) is one nearly every server takes at once,
// with no retry request; the hybrids are asked apart.
std::vector<uint16_t> firstGroups() {
  std::vector<uint16_t> g;
  for (uint16_t code : tls::defaultGroups())
    if (code != tls::kX25519MLKEM768 && code != tls::kSecP256r1MLKEM768 && code != tls::kSecP384r1MLKEM1024)
      g.push_back(code);
  return g;
}

std::string keyExchangeText(const tls::Conn& c) {
  if (int g = c.group()) return groupName(g);
  switch (c.kex()) {
    case tls::Kex::RSA: return "RSA (no forward secrecy)";
    case tls::Kex::DHE: return c.tempKeyBits() ? "DHE " + std::to_string(c.tempKeyBits()) + " bits" : "DHE";
    default: return "";
  }
}

// Suites of one version are enumerated in this many disjoint offers at once.
constexpr size_t kSuiteOffers = 16;
// The enumeration as a whole ends after this many time limits of the
// server's time, whatever is left: time with at least one of the probe's
// connections open. Time spent waiting for connection places (a batch's
// limit, held by other probes) is not the server's and does not count.
constexpr int kBudget = 4;

// A handful of threads; jobs may add jobs. wait() runs everything added
// until then (and what those add) and stops the threads; adding afterwards
// starts new ones. `cap`, when given, lowers how many jobs run at once
// while the pool runs (a server that turned a connection away).
class Pool {
 public:
  explicit Pool(size_t threads, const std::atomic<size_t>* cap = nullptr) : max_(threads), cap_(cap) {}
  ~Pool() { wait(); }

  // `soon`: ahead of every queued job (the next step of a chain of handshakes).
  // `reserved`: runs in a place reserve() kept for it. `twoPlaces`: starts
  // only with a second place free, and keeps that one for a reserved job it
  // will add.
  void add(std::function<void()> job, bool soon = false, bool reserved = false, bool twoPlaces = false) {
    std::unique_lock<std::mutex> l(mu_);
    if (soon)
      queue_.push_front({std::move(job), reserved, twoPlaces});
    else
      queue_.push_back({std::move(job), reserved, twoPlaces});
    if (idle_ > 0 || threads_.size() >= max_) {
      wake_.notify_all();
      return;
    }
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      if (!threads_.empty()) return;  // the running ones will take it
      Queued j = std::move(soon ? queue_.front() : queue_.back());
      if (soon)
        queue_.pop_front();
      else
        queue_.pop_back();
      if (j.reserved && reserved_ > 0) reserved_--;
      l.unlock();
      j.job();  // no thread at all: run it here
    }
  }

  // Keeps a place for a job to be added as `reserved`: no other job takes it.
  void reserve() {
    std::lock_guard<std::mutex> l(mu_);
    reserved_++;
  }
  // The reserved job will not come after all.
  void unreserve() {
    std::lock_guard<std::mutex> l(mu_);
    if (reserved_ > 0) reserved_--;
    wake_.notify_all();
  }

  // Runs here, in the caller's place, the first queued job that needs no
  // place of its own kept; false when there is none.
  bool runOneQueued() {
    std::unique_lock<std::mutex> l(mu_);
    auto it = std::find_if(queue_.begin(), queue_.end(), [](const Queued& q) { return !q.reserved && !q.twoPlaces; });
    if (it == queue_.end()) return false;
    Queued q = std::move(*it);
    queue_.erase(it);
    l.unlock();
    q.job();
    return true;
  }

  // How many jobs added now, beside the one that asks, would start at once.
  size_t spare() {
    std::lock_guard<std::mutex> l(mu_);
    return busy_ + queue_.size() < limit() ? limit() - busy_ - queue_.size() : 0;
  }

  void wait() {
    std::unique_lock<std::mutex> l(mu_);
    done_.wait(l, [&] { return queue_.empty() && busy_ == 0; });
    stop_ = true;
    wake_.notify_all();
    l.unlock();
    for (auto& t : threads_) t.join();
    threads_.clear();
    stop_ = false;  // usable again
  }

 private:
  void work() {
    std::unique_lock<std::mutex> l(mu_);
    for (;;) {
      // In turn, but for reserved jobs: one that waits for two places holds
      // up the ones behind it.
      bool heldUp = false;
      auto next = std::find_if(queue_.begin(), queue_.end(), [&](const Queued& q) {
        if (q.reserved) return busy_ < limit();
        if (heldUp) return false;
        // A place or two stays for any other job: none waits forever.
        size_t need = q.twoPlaces ? std::min<size_t>(2, limit()) : 1;
        heldUp = busy_ + std::min(reserved_, limit() - need) + need > limit();
        return !heldUp;
      });
      if (next != queue_.end()) {
        Queued q = std::move(*next);
        queue_.erase(next);
        if (q.reserved && reserved_ > 0) reserved_--;
        if (q.twoPlaces) reserved_++;
        busy_++;
        l.unlock();
        q.job();
        l.lock();
        busy_--;
        wake_.notify_all();  // a place is free again
        if (queue_.empty() && busy_ == 0) done_.notify_all();
        continue;
      }
      if (stop_) return;
      idle_++;
      wake_.wait(l);
      idle_--;
    }
  }

  size_t limit() const { return cap_ ? std::max<size_t>(1, std::min(max_, cap_->load())) : max_; }

  size_t max_;
  const std::atomic<size_t>* cap_;
  std::mutex mu_;
  std::condition_variable wake_, done_;
  struct Queued {
    std::function<void()> job;
    bool reserved = false, twoPlaces = false;
  };
  std::deque<Queued> queue_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0, busy_ = 0, reserved_ = 0;
  bool stop_ = false;
};

// The outcome of one handshake, the connection closed again.
struct HandshakeOutcome {
  bool ok = false;
  Failure why = Failure::None;
  uint16_t version = 0, suite = 0, group = 0;
  tls::Kex kex = tls::Kex::Unknown;
  int tempBits = 0;
  bool ocsp = false;
  uint16_t retryGroup = 0;  // asked for by a HelloRetryRequest (Settings::endAtHelloRetry)
  std::string alpn;         // the protocol the server chose
  // Refused at connect, stalled, or hung up on while others were open: what
  // a server says of too many connections, not of the offer.
  bool turnedAway = false;
  // Whether the server said anything we can read as yes or no.
  bool answered() const { return ok || why == Failure::Refused || (why == Failure::Closed && !turnedAway); }
};

// Per version, what the enumeration found. A version's enumeration may start
// before its probe has answered; only an accepted version's facts are kept.
struct VersionFacts {
  bool reversing = false;    // the reversed offer (TLS 1.0-1.2) is under way
  bool reverseDone = false;  // and answered
  bool narrowing = false;    // the suites' narrowing (TLS 1.0-1.2) is under way
  bool rest = false;         // the other handshakes
  uint16_t forward = 0;  // suite chosen with our order (the version probe)
  uint16_t reverse = 0;  // suite chosen with our order reversed
  int dhBits = 0;        // the smallest DH size seen
  bool partial = false;  // a handshake went unanswered even one at a time
  std::vector<tls::SuiteDesc> offerable;
  std::vector<uint16_t> accepted;  // suite codes
  std::vector<uint16_t> groups;
  std::vector<uint16_t> order;  // the accepted suites in the server's order, when it has one
  std::vector<uint16_t> picks;  // TLS 1.3: the chain's picks, in turn
  // TLS 1.0-1.2 with a server order: what each offer got, until the order is found.
  std::vector<std::pair<std::vector<uint16_t>, uint16_t>> picksSeen;  // (offered, picked)
  size_t chainsLeft = 0;             // of the ones over parts of the suites
  std::optional<PickOrder> orderFound;
  size_t offersLeft = 0;  // of the round of offers that settles the order
};

// What the first handshake negotiated.
struct FirstHandshake {
  uint16_t version = 0, group = 0;
};

class ProbeSession final : public ProbeRun {
 public:
  ProbeSession(Served first, FirstHandshake firstHandshake, std::string ip, std::string port, Service service,
               Duration timeout, bool enumerate)
      : served_(std::move(first)),
        firstHandshake_(firstHandshake),
        ip_(std::move(ip)),
        port_(std::move(port)),
        service_(std::move(service)),
        timeout_(timeout),
        enumerate_(enumerate),
        certCurve_(certificateCurve(served_)),
        cap_(std::max<size_t>(1, service_.connections)) {
    thread_ = std::thread([this] { followUps(); });
  }
  ~ProbeSession() override {
    if (thread_.joinable()) thread_.join();
  }

  const Served& first() const override { return served_; }

  Served finish() override {
    if (thread_.joinable()) thread_.join();
    return std::move(served_);
  }

 private:
  // The server's time: the clock runs while at least one of the probe's
  // connections is open.
  struct HeldConnection {
    ProbeSession& session;
    explicit HeldConnection(ProbeSession& s) : session(s) {
      std::lock_guard<std::mutex> l(session.clockMu_);
      if (session.open_++ == 0) session.openSince_ = Clock::now();
    }
    ~HeldConnection() {
      std::lock_guard<std::mutex> l(session.clockMu_);
      if (--session.open_ == 0) session.spent_ += Clock::now() - session.openSince_;
    }
    int others() {
      std::lock_guard<std::mutex> l(session.clockMu_);
      return session.open_ - 1;
    }
  };

  // A TCP connection made for a chain's next handshake while the one before
  // it is under way; the offer waits for that one's answer and then goes
  // out a round trip sooner. Open (and holding its place) from its connect on.
  struct Preconnected {
    tls::Place place;
    std::unique_ptr<HeldConnection> held;
    platform::Socket socket;  // none: the connect failed, the handshake dials again
    bool ahead = false;       // given by connectAhead (made or not)
  };

  // A chain's next step, its connection made ahead: given the step once the
  // answer before it is in, or nothing when the chain has ended.
  class NextStep {
   public:
    using Step = std::function<void(Preconnected)>;
    void decide(Step step) {
      std::lock_guard<std::mutex> l(mu_);
      step_ = std::move(step);
      decided_ = true;
      ready_.notify_all();
    }
    Step wait() {
      std::unique_lock<std::mutex> l(mu_);
      ready_.wait(l, [&] { return decided_; });
      return std::move(step_);
    }
    bool claimed = false;  // under the probe's lock

   private:
    std::mutex mu_;
    std::condition_variable ready_;
    bool decided_ = false;
    Step step_;
  };

  // `enumeration`: a handshake that asks what the server picks, over before
  // the server's Finished when that is all that is left. `connected`, when
  // given, is called once our TCP connection is up (so that one made ahead
  // for the next handshake reaches a server that takes one at a time after it).
  HandshakeOutcome handshake(tls::Settings s) { return handshake(std::move(s), false, Preconnected(), {}); }
  HandshakeOutcome handshake(tls::Settings s, bool enumeration, Preconnected pre,
                             const std::function<void()>& connected) {
    s.serverName = service_.serverName;
    s.starttls = service_.starttls;
    if (!service_.web) s.alpn.clear();
    s.peerChain = false;  // only the first handshake's chain is used
    s.endAfterServerFlight = s.endAfterServerFlight || enumeration;
    HandshakeOutcome r;
    r.why = Failure::Timeout;
    if (enumeration && budgetLeft() <= Duration::zero()) return r;  // no wait for a place then
    if (!pre.held) pre = takeSpare();
    tls::Place place = pre.held ? std::move(pre.place) : tls::Place::take();
    std::unique_ptr<HeldConnection> held = pre.held ? std::move(pre.held) : std::make_unique<HeldConnection>(*this);
    Duration limit = timeout_;
    if (enumeration) {
      Duration left = budgetLeft();
      if (left <= Duration::zero()) return r;
      limit = std::min(limit, left);
    }
    platform::Socket socket = std::move(pre.socket);
    Result<std::unique_ptr<tls::Conn>> c;
    if (!socket.valid() && connected) {
      auto made = tls::connectTCP(ip_, port_, platform::deadlineAfter(limit), &r.why);
      if (made.ok()) socket = std::move(made.value);
      c.error = made.error;
    }
    if (socket.valid()) {
      if (connected) connected();
      c = tls::dialTLS(ip_, port_, s, limit, &r.why, std::move(place), std::move(socket));
    } else if (!c.error) {
      c = tls::dialTLS(ip_, port_, s, limit, &r.why, std::move(place));
    }
    if (!c.ok()) {
      int others = held->others();
      r.turnedAway = r.why == Failure::Connect || r.why == Failure::Silent || (r.why == Failure::Closed && others > 0);
      if (r.turnedAway) backOff(others);
      return r;
    }
    tls::Conn& conn = *c.value;
    r.ok = true;
    r.version = conn.version();
    r.suite = conn.suite();
    r.group = conn.group();
    r.kex = conn.kex();
    r.tempBits = r.kex == tls::Kex::DHE ? conn.tempKeyBits() : 0;
    r.ocsp = conn.ocspStapled();
    r.retryGroup = conn.retryGroup();
    r.alpn = conn.alpn();
    conn.close();
    return r;
  }

  // The server turned a connection away while `others` were open: from now
  // on at most half of those at once (one at the least).
  void backOff(int others) {
    size_t want = std::max<size_t>(1, size_t(others) / 2);
    for (size_t now = cap_.load(); want < now && !cap_.compare_exchange_weak(now, want);) {
    }
  }

  Duration budgetLeft() {
    std::lock_guard<std::mutex> l(clockMu_);
    Clock::duration spent = spent_ + (open_ ? Clock::now() - openSince_ : Clock::duration::zero());
    return std::chrono::duration_cast<Duration>(kBudget * timeout_ - spent);
  }

  // Probes 1-4 are TLS 1.0-1.3, probe 5 SSL 3.0 (0 is the post-quantum one).
  // Probe 6, after a TLS 1.3 first handshake: the group our default offer
  // gets. The first handshake's key share went to X25519, which nearly every
  // server takes at once; this one's goes to the hybrid, as a default
  // client's does, and it ends at the server's retry request.
  static constexpr int kProbes = 7, kPostQuantum = 0, kDefaultOffer = 6;
  static constexpr int kVersionProbes[] = {5, 1, 2, 3, 4};  // oldest version first
  static uint16_t versionOfProbe(int i) { return i == 5 ? 0x0300 : uint16_t(0x0300 + i); }
  static int probeOf(uint16_t v) { return v == 0x0300 ? 5 : v - 0x0300; }

  // The post-quantum probe (0) and the version probes; `pool` also
  // gets the enumeration of each version found.
  void runProbe(int i, Pool& pool) {
    HandshakeOutcome r;
    if (i == kDefaultOffer) {
      tls::Settings d;
      d.minVersion = d.maxVersion = 0x0304;
      d.endAtHelloRetry = true;
      r = handshake(d);
    } else if (i == kPostQuantum) {
      tls::Settings pq;
      pq.groups = {tls::kX25519MLKEM768};
      pq.minVersion = 0x0304;
      r = handshake(pq);
    } else {
      uint16_t v = versionOfProbe(i);
      tls::Settings s = anySuite({});
      s.minVersion = s.maxVersion = v;
      s.ocspStatus = true;
      // All it tells is in the server's first flight.
      s.endAfterServerFlight = true;
      r = handshake(s);
      if (r.ok && enumerate_) {
        std::lock_guard<std::mutex> l(mu_);
        VersionFacts& f = facts_[v];
        f.forward = r.suite;
        noteDH(f, r.tempBits);
        enumerateVersion(v, pool, r.group);
      } else if (v < 0x0304) {
        std::lock_guard<std::mutex> l(mu_);
        for (size_t k = keptPlaces(v); k > 0; k--) pool.unreserve();  // no narrowing to come
      }
    }
    std::lock_guard<std::mutex> l(mu_);
    probeOutcomes_[i] = r;
  }

  // The places kept for `v`'s narrowing, given back to the caller (0 when none).
  size_t keptPlaces(uint16_t v) {  // under mu_
    if (keptFor_ != v) return 0;
    keptFor_ = 1;  // never a version: no other one keeps places later
    return 4;
  }

  static void noteDH(VersionFacts& f, int bits) {  // under mu_
    if (bits && (!f.dhBits || bits < f.dhBits)) f.dhBits = bits;
  }

  using OnAnswer = std::function<void(const HandshakeOutcome&, Pool&)>;
  // Where a handshake goes: behind the queued ones, ahead of them, or ahead
  // as a step of a long chain (TLS 1.0-1.2's suites), whose next step's
  // connection is made while it is under way; a chain's first step may run
  // in places kept for it and that connection. `Claim`: ahead, on the
  // connection made for a chain's next step when that chain has just ended.
  enum class Turn { Queued, Soon, ChainStep, KeptChainStep, Claim };

  // One enumeration handshake of version `v`; `onAnswer` runs under the lock
  // with its answer. One the server left unanswered (a queue of parallel
  // connections, say) is tried again later on its own; after that it only
  // marks the result partial. A chain's step goes out on the connection its
  // step before made for it, if any.
  void attempt(Pool& pool, uint16_t v, const tls::Settings& s, OnAnswer onAnswer, Turn turn = Turn::Queued) {
    auto step = [this, &pool, v, s, onAnswer, turn](Preconnected pre) {
      std::shared_ptr<NextStep> next;
      // The next step's connection goes out while this one is under way:
      // its place is kept from the start (a first step's by the pool).
      bool chain = turn == Turn::ChainStep || turn == Turn::KeptChainStep;
      if (turn == Turn::ChainStep && pre.ahead) pool.reserve();
      HandshakeOutcome r = handshake(s, true, std::move(pre), [&] {
        if (!chain) return;
        next = std::make_shared<NextStep>();
        pool.add([this, &pool, next] { connectAhead(*next, pool); }, true, true);
      });
      if (chain && !next) pool.unreserve();
      std::lock_guard<std::mutex> l(mu_);
      ahead_ = next.get();
      if (r.answered())
        onAnswer(r, pool);
      else if (retrying_)
        facts_[v].partial = true;
      else
        retry_.push_back({v, [this, v, s, onAnswer](Pool& again) { attempt(again, v, s, onAnswer); }});
      ahead_ = nullptr;
      if (next && !next->claimed) next->decide({});  // the chain ended here
    };
    if ((turn == Turn::ChainStep || turn == Turn::Claim) && ahead_ && !ahead_->claimed) {
      ahead_->claimed = true;
      ahead_->decide(step);
      return;
    }
    pool.add([step] { step({}); }, turn != Turn::Queued, turn == Turn::KeptChainStep, turn == Turn::ChainStep);
  }

  // A pool job: the connection for `next`, then its step, when there is one.
  void connectAhead(NextStep& next, Pool& pool) {
    Preconnected pre;
    pre.ahead = true;
    if (budgetLeft() > Duration::zero()) {
      pre.place = tls::Place::take();
      pre.held = std::make_unique<HeldConnection>(*this);
      auto made = tls::connectTCP(ip_, port_, platform::deadlineAfter(timeout_), nullptr);
      if (made.ok()) pre.socket = std::move(made.value);
    }
    if (auto step = next.wait())
      step(std::move(pre));
    else if (pre.socket.valid())
      useSpare(std::move(pre), pool);
  }

  // A connection made ahead for a chain that ended: a job waiting in the
  // queue runs here, in this job's place, and its handshake takes the
  // connection rather than open one more. None waiting: it closes unused.
  void useSpare(Preconnected pre, Pool& pool) {
    {
      std::lock_guard<std::mutex> l(spareMu_);
      spare_ = std::move(pre);
    }
    pool.runOneQueued();
    std::lock_guard<std::mutex> l(spareMu_);
    spare_ = {};
  }

  Preconnected takeSpare() {
    std::lock_guard<std::mutex> l(spareMu_);
    return std::exchange(spare_, Preconnected());
  }

  // Starts what is not under way of the enumeration of `v`: with
  // `accepted` false (the version not known to be accepted yet) only what
  // tells the server's order. `group` is one the server took in this version
  // (0: not known), offered first so that no second round trip is needed.
  void enumerateVersion(uint16_t v, Pool& pool, uint16_t group, bool accepted = true) {  // under mu_
    VersionFacts& f = facts_[v];
    if (v < 0x0304 && !f.reversing) {
      f.reversing = true;
      // The two chains over the suites start the moment this and the
      // version probe are in: their places, and those of their next steps'
      // connections, are kept from now on (for one version at a time).
      if (!keptFor_) {
        keptFor_ = v;
        for (int k = 0; k < 4; k++) pool.reserve();
      }
      f.offerable = tls::offerableSuites(v);
      std::vector<tls::SuiteDesc> reversed;
      for (auto it = f.offerable.rbegin(); it != f.offerable.rend(); ++it)
        if (it->mode != "NULL") reversed.push_back(*it);
      tls::Settings rev = suitesOffer(v, reversed);
      // Ahead of the queue: the suites' narrowing waits for it.
      attempt(
          pool, v, rev,
          [this, v](const HandshakeOutcome& r, Pool& p) {
            VersionFacts& f = facts_[v];
            f.reverse = r.ok ? r.suite : 0;
            f.reverseDone = true;
            narrowSuites(p, v);
          },
          Turn::Soon);
    }
    narrowSuites(pool, v);
    if (!accepted || f.rest) return;
    f.rest = true;
    if (v == 0x0304) {
      // One chain over every suite: the server's picks, in its order when it has one.
      narrow13(pool, tls::tls13SuiteNames(), group);
      tls::Settings rev;
      rev.minVersion = rev.maxVersion = 0x0304;
      rev.tls13Suites = "TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_256_GCM_SHA384";
      attempt(pool, v, rev, [this](const HandshakeOutcome& r, Pool&) {
        if (r.ok) facts_[0x0304].reverse = r.suite;
      });
    }
    groupProbes(pool, v);
  }

  // TLS 1.0-1.2, once the suite our order gets and the one our order
  // reversed gets are known. The same suite both ways: the server has an
  // order; a chain (offered the rest, it picks its next) over each half of
  // our order gives the suites in it and their order, and a round or two
  // of offers at once puts the halves together (orderRound). Else a few
  // disjoint chains at once (neighbours in our order, alike suites, land in
  // different ones), each ending in one refusal.
  void narrowSuites(Pool& pool, uint16_t v) {  // under mu_
    VersionFacts& f = facts_[v];
    if (v >= 0x0304 || f.narrowing || !f.reverseDone || !f.forward) return;
    f.narrowing = true;
    std::vector<tls::SuiteDesc> rest;
    for (const auto& d : f.offerable)
      if (d.code != f.forward) rest.push_back(d);
    f.accepted.push_back(f.forward);
    if (f.forward == f.reverse) {
      // Two halves, not more: each part's pick beats only its own part, so
      // more parts leave more to settle afterwards than they save.
      size_t half = (rest.size() + 1) / 2;
      std::vector<tls::SuiteDesc> lower(rest.begin() + long(half), rest.end());
      rest.resize(half);
      f.chainsLeft = lower.empty() ? 1 : 2;
      size_t kept = keptPlaces(v);
      bool upperKept = kept >= 2 && !rest.empty(), lowerKept = kept >= 4 && !lower.empty();
      narrow(pool, v, std::move(rest), true, true, upperKept);
      if (!lower.empty()) narrow(pool, v, std::move(lower), true, true, lowerKept);
      for (size_t k = 2 * (size_t(upperKept) + size_t(lowerKept)); k < kept; k++) pool.unreserve();
      return;
    }
    for (size_t k = keptPlaces(v); k > 0; k--) pool.unreserve();
    size_t offers = std::min(cap_.load(), rest.size());
    for (size_t k = 0; k < offers; k++) {
      std::vector<tls::SuiteDesc> part;
      for (size_t j = k; j < rest.size(); j += offers) part.push_back(rest[j]);
      narrow(pool, v, std::move(part), true);
    }
  }

  // TLS 1.3's suites by one chain: offered `left`, the server picks one;
  // offered the rest, the next, until it refuses.
  void narrow13(Pool& pool, std::vector<std::string> left, uint16_t group) {
    if (left.empty()) return;
    tls::Settings s;
    s.minVersion = s.maxVersion = 0x0304;
    for (const auto& n : left) s.tls13Suites += (s.tls13Suites.empty() ? "" : ":") + n;
    s.groups = tls::allGroups();
    if (group) {
      s.groups.erase(std::remove(s.groups.begin(), s.groups.end(), group), s.groups.end());
      s.groups.insert(s.groups.begin(), group);
    }
    attempt(
        pool, 0x0304, s,
        [this, left, group](const HandshakeOutcome& r, Pool& p) {
          if (!r.ok) return;
          auto rest = left;
          auto it = std::find(rest.begin(), rest.end(), tls13Name(r.suite));
          if (it == rest.end()) return;
          rest.erase(it);
          facts_[0x0304].accepted.push_back(r.suite);
          facts_[0x0304].picks.push_back(r.suite);
          narrow13(p, std::move(rest), group);
        },
        Turn::Soon);
  }

  // TLS 1.3's groups by two chains at once; below, one handshake per group
  // (the certificate's curve listed beside it). Queued after the suites.
  void groupProbes(Pool& pool, uint16_t v) {
    // SSL 3.0 has no named groups (the library offers ECDHE from TLS 1.0
    // on): every such offer would fail on our side and leave the
    // enumeration marked partial.
    if (v < 0x0301) return;
    // In TLS 1.3 every finite-field group: the chain ends at the retry
    // request, so neither side computes a share on ffdhe6144 or ffdhe8192
    // (ten to forty times one on ffdhe2048). They come last in each chain,
    // where the plain way (a server that takes the carrier) would give them
    // the key share only when nothing else is left. Below TLS 1.3 a server
    // that took one would compute it: those stop at 4096 bits.
    if (v == 0x0304) {
      const std::vector<uint16_t> groups = {tls::kX25519MLKEM768, tls::kSecP256r1MLKEM768, tls::kX25519, tls::kP256,
                                            tls::kP384, tls::kP521, 30, 256, 257, 258, 259, 260};
      std::vector<uint16_t> parts[2];
      for (size_t j = 0; j < groups.size(); j++) parts[j % 2].push_back(groups[j]);
      for (auto& part : parts) narrowGroups(pool, std::move(part), true);
      return;
    }
    for (uint16_t g : {tls::kX25519, uint16_t(30), tls::kP256, tls::kP384, tls::kP521}) groupProbe(pool, v, g);
  }

  // TLS 1.3's groups by a chain: the key share goes to a group hardly any
  // server takes (`carrier`), so a server asks in a HelloRetryRequest for
  // the group it picks of `left`, and the handshake ends there (neither
  // side computes a key exchange); offered the rest, it names the next,
  // until it refuses. A server that takes the carrier is told so and asked
  // again without it.
  void narrowGroups(Pool& pool, std::vector<uint16_t> left, bool carrier) {
    if (left.empty()) return;
    tls::Settings s;
    s.minVersion = s.maxVersion = 0x0304;
    s.securityLevel = 0;
    s.groups = left;
    if (carrier) s.groups.insert(s.groups.begin(), tls::kSecP384r1MLKEM1024);
    s.endAtHelloRetry = true;
    attempt(
        pool, 0x0304, s,
        [this, left, carrier](const HandshakeOutcome& r, Pool& p) {
          if (!r.ok) return;
          uint16_t pick = r.retryGroup ? r.retryGroup : r.group;
          auto rest = left;
          auto it = std::find(rest.begin(), rest.end(), pick);
          if (pick != tls::kSecP384r1MLKEM1024 && it == rest.end()) return;
          facts_[0x0304].groups.push_back(pick);
          if (it != rest.end()) rest.erase(it);
          narrowGroups(p, std::move(rest), carrier && pick != tls::kSecP384r1MLKEM1024);
        },
        Turn::Soon);
  }

  // The named group of the leaf's curve, for an ECDSA key.
  static uint16_t certificateCurve(const Served& s) {
    if (s.chain.empty() || s.chain[0]->keyType() != KeyType::ECDSA) return 0;
    const std::string& c = s.chain[0]->ecCurve();
    return c == "P-256" ? tls::kP256 : c == "P-384" ? tls::kP384 : c == "P-521" ? tls::kP521 : 0;
  }

  // Whether the server takes group `g` in version `v` (TLS 1.0-1.2).
  void groupProbe(Pool& pool, uint16_t v, uint16_t g) {
    tls::Settings s;
    s.minVersion = s.maxVersion = v;
    s.groups = {g};
    s.securityLevel = 0;
    s.cipherList = "kEECDH:!aNULL:!eNULL:@SECLEVEL=0";
    // The client's list names the curves it can verify an ECDSA signature
    // on too (RFC 8422, 5.1): without the certificate's curve an ECDSA
    // server refuses every offer. Listed second, it is taken for the key
    // exchange only when the server prefers it or lacks `g`.
    if (certCurve_ && g != certCurve_) s.groups.push_back(certCurve_);
    attempt(pool, v, s, [this, v, g](const HandshakeOutcome& r, Pool&) {
      if (r.ok && r.group == g) facts_[v].groups.push_back(g);
    });
  }

  // Offers `left`; the suite the server picks is accepted and the rest is
  // offered again, until the server refuses. The longest of these chains is
  // what the enumeration waits for, so the next offer goes ahead of the
  // queue, and where the pool has room it is split: into single suites
  // (each answered at once) when there are places for all, else in two.
  // `inOrder`: the server has an order; each pick is its next, and the
  // chain is never split.
  // `kept`: a first step in places kept for it.
  void narrow(Pool& pool, uint16_t v, std::vector<tls::SuiteDesc> left, bool soon = false, bool inOrder = false,
              bool kept = false) {
    if (left.empty()) return;
    tls::Settings s = suitesOffer(v, left);
    attempt(
        pool, v, s,
        [this, v, left, inOrder](const HandshakeOutcome& r, Pool& p) {
          auto rest = left;
          auto it = std::find_if(rest.begin(), rest.end(), [&](const tls::SuiteDesc& d) { return d.code == r.suite; });
          VersionFacts& f = facts_[v];
          // Refused, or a suite we did not offer: the chain ends (rather than loop).
          if (!r.ok || it == rest.end()) {
            if (inOrder && --f.chainsLeft == 0) orderRound(p, v);
            return;
          }
          f.accepted.push_back(r.suite);
          if (inOrder) f.picksSeen.push_back({codesOf(left), r.suite});
          noteDH(f, r.tempBits);
          rest.erase(it);
          narrow(p, v, std::move(rest), true, inOrder);
        },
        !soon ? Turn::Queued : kept ? Turn::KeptChainStep : inOrder ? Turn::ChainStep : Turn::Soon);
  }

  // The server's order, once the chains over the halves have ended: offers
  // at once, each as the one chain would make it were the best guess of the
  // order right, round after round until the order is settled. Each offer
  // holds every suite but the accepted ones it leaves out, as that chain's
  // would. An answer at odds with an order (or none) leaves the rest of the
  // order as our offer has it.
  void orderRound(Pool& pool, uint16_t v) {  // under mu_
    VersionFacts& f = facts_[v];
    if (!f.orderFound) {
      std::vector<uint16_t> accepted;  // in our order
      for (uint16_t code : codesOf(f.offerable))
        if (std::find(f.accepted.begin(), f.accepted.end(), code) != f.accepted.end()) accepted.push_back(code);
      f.orderFound.emplace(accepted);
      bool consistent = f.orderFound->picked(accepted, f.forward);
      for (const auto& [offered, pick] : f.picksSeen) consistent = consistent && f.orderFound->picked(offered, pick);
      f.picksSeen.clear();
      f.order = f.orderFound->settled();
      if (!consistent) return;
    }
    auto offers = f.orderFound->nextOffers(cap_.load());
    f.offersLeft = offers.size();
    for (const auto& offer : offers) {
      std::vector<tls::SuiteDesc> offered;
      for (const auto& d : f.offerable)
        if (std::find(f.accepted.begin(), f.accepted.end(), d.code) == f.accepted.end() ||
            std::find(offer.begin(), offer.end(), d.code) != offer.end())
          offered.push_back(d);
      tls::Settings s = suitesOffer(v, offered);
      attempt(
          pool, v, s,
          [this, v, codes = codesOf(offered)](const HandshakeOutcome& r, Pool& p) {
            VersionFacts& f = facts_[v];
            if (!r.ok || !f.orderFound->picked(codes, r.suite)) {
              f.offersLeft = 0;  // no more rounds
              return;
            }
            f.order = f.orderFound->settled();
            if (f.offersLeft > 0 && --f.offersLeft == 0) orderRound(p, v);
          },
          &offer == &offers.front() ? Turn::Claim : Turn::Soon);
    }
  }

  void followUps() {
    {
      Pool pool(service_.connections, &cap_);
      for (int i = 0; i < kProbes; i++)
        if (i != kDefaultOffer || firstHandshake_.version == 0x0304) pool.add([this, i, &pool] { runProbe(i, pool); });
      // The version the first handshake negotiated is accepted: its
      // enumeration need not wait for its probe. After a TLS 1.3 one, TLS
      // 1.2's reversed offer goes before its probe answers too: almost every
      // server takes it (a TLS 1.3-only one refuses it at once).
      if (enumerate_ && firstHandshake_.version >= 0x0303) {
        std::lock_guard<std::mutex> l(mu_);
        if (firstHandshake_.version == 0x0304) enumerateVersion(0x0303, pool, 0, false);
        enumerateVersion(firstHandshake_.version, pool, firstHandshake_.group);
      }
      if (enumerate_) alpnProbes(pool);
      pool.wait();
    }
    // A server that refuses parallel connections (hangs up, or answers only
    // one at a time and lets the rest run into the time limit) gets the
    // probes that went unanswered again, one at a time.
    bool anyOk = false, anyHangUp = false;
    for (const HandshakeOutcome& r : probeOutcomes_) {
      anyOk = anyOk || r.ok;
      anyHangUp = anyHangUp || r.why == Failure::Closed || r.why == Failure::Connect;
    }
    {
      Pool one(1);
      for (int i = 0; i < kProbes; i++) {
        Failure w = probeOutcomes_[i].why;
        bool again = w == Failure::Closed || w == Failure::Connect || (tls::timedOut(w) && (!anyOk || anyHangUp));
        if (!probeOutcomes_[i].ok && again) one.add([this, i, &one] { runProbe(i, one); });
      }
      one.wait();
      std::vector<std::pair<uint16_t, std::function<void(Pool&)>>> later;
      {
        std::lock_guard<std::mutex> l(mu_);
        later.swap(retry_);
        retrying_ = true;
      }
      for (auto& [v, job] : later)
        if (accepted(v)) job(one);  // not for a version found refused meanwhile
      one.wait();
    }

    if (enumerate_)
      for (auto& [v, f] : facts_)
        if (accepted(v) && f.forward && f.forward == f.reverse) {
          if (v == 0x0304) f.order = f.picks;
          // A chain cut short leaves the rest in our order.
          for (uint16_t code : v == 0x0304 ? f.accepted : codesOf(f.offerable))
            if (std::find(f.accepted.begin(), f.accepted.end(), code) != f.accepted.end() &&
                std::find(f.order.begin(), f.order.end(), code) == f.order.end())
              f.order.push_back(code);
        }

    Served& s = served_;
    // A probe that got no answer says nothing: the record leaves it open.
    if (firstHandshake_.group == tls::kX25519MLKEM768)
      s.PQ = true;
    else if (probeOutcomes_[kPostQuantum].answered())
      s.PQ = probeOutcomes_[kPostQuantum].ok && probeOutcomes_[kPostQuantum].group == tls::kX25519MLKEM768;
    if (const HandshakeOutcome& d = probeOutcomes_[kDefaultOffer]; d.ok)
      s.Group = groupName(d.retryGroup ? d.retryGroup : d.group);
    for (int i : kVersionProbes) {
      std::string name = versionName(versionOfProbe(i));
      if (probeOutcomes_[i].ok) s.Versions.push_back(name);
      if (tls::timedOut(probeOutcomes_[i].why) || probeOutcomes_[i].why == Failure::Connect) s.Untested.push_back(name);
      if (probeOutcomes_[i].ok) s.OCSP = s.OCSP.value_or(false) || probeOutcomes_[i].ocsp;
    }
    if (!enumerate_) return;
    for (const std::string& p : tls::Settings().alpn)  // in our order
      if (std::find(alpn_.begin(), alpn_.end(), p) != alpn_.end()) s.ALPNAccepted.push_back(p);
    for (auto& [v, f] : facts_) {
      if (!accepted(v)) continue;
      std::string name = versionName(v);
      std::sort(f.accepted.begin(), f.accepted.end());
      f.accepted.erase(std::unique(f.accepted.begin(), f.accepted.end()), f.accepted.end());
      std::vector<SuiteInfo> list;
      if (v == 0x0304) {
        for (uint16_t code : f.order.empty() ? f.accepted : f.order) {
          SuiteInfo i;
          i.Code = hex4(code);
          i.Name = i.OpenSSL = tls13Name(code);
          i.FS = true;
          i.Mode = "AEAD";
          list.push_back(i);
        }
      } else {
        // In the server's order where it has one, else in our offer's: strongest first.
        std::vector<tls::SuiteDesc> listed;
        for (uint16_t code : f.order)
          for (const auto& d : f.offerable)
            if (d.code == code) listed.push_back(d);
        if (listed.empty()) listed = f.offerable;
        for (const auto& d : listed) {
          if (std::find(f.accepted.begin(), f.accepted.end(), d.code) == f.accepted.end()) continue;
          SuiteInfo i;
          i.Name = d.iana;
          i.OpenSSL = d.openssl;
          i.Code = hex4(d.code);
          i.Kex = d.kex == tls::Kex::RSA ? "RSA" : d.kex == tls::Kex::DHE ? "DHE" : d.kex == tls::Kex::ECDHE ? "ECDHE" : "";
          i.FS = d.kex == tls::Kex::DHE || d.kex == tls::Kex::ECDHE;
          i.Mode = d.mode;
          list.push_back(i);
        }
      }
      if (!list.empty()) s.Suites[name] = list;
      if (list.size() >= 2 && f.forward && f.reverse) s.ServerOrder[name] = f.forward == f.reverse;
      std::vector<std::string> groups;
      for (uint16_t g : tls::allGroups())
        if (std::find(f.groups.begin(), f.groups.end(), g) != f.groups.end()) groups.push_back(tls::opensslGroupName(g));
      if (!groups.empty()) s.Groups[name] = groups;
      if (f.dhBits && (!s.DHBits || f.dhBits < s.DHBits)) s.DHBits = f.dhBits;
      s.Partial = s.Partial || f.partial;
    }
  }

  // Each web protocol but the one the first handshake got, offered alone:
  // the server's choice among ours is one it takes, not all. None chosen
  // there: it takes neither.
  void alpnProbes(Pool& pool) {
    if (served_.ALPN.empty()) return;
    alpn_.push_back(served_.ALPN);
    for (const std::string& p : tls::Settings().alpn) {
      if (p == served_.ALPN) continue;
      tls::Settings s;
      s.alpn = {p};
      attempt(pool, firstHandshake_.version, s, [this, p](const HandshakeOutcome& r, Pool&) {
        if (r.ok && r.alpn == p) alpn_.push_back(p);
      });
    }
  }

  static std::vector<uint16_t> codesOf(const std::vector<tls::SuiteDesc>& list) {
    std::vector<uint16_t> codes;
    for (const auto& d : list) codes.push_back(d.code);
    return codes;
  }

  // Whether the version probe of `v` (SSL 3.0 to TLS 1.3) got through.
  bool accepted(uint16_t v) const { return probeOutcomes_[probeOf(v)].ok; }

  static std::string tls13Name(uint16_t code) {
    switch (code) {
      case 0x1301: return "TLS_AES_128_GCM_SHA256";
      case 0x1302: return "TLS_AES_256_GCM_SHA384";
      case 0x1303: return "TLS_CHACHA20_POLY1305_SHA256";
      case 0x1304: return "TLS_AES_128_CCM_SHA256";
      case 0x1305: return "TLS_AES_128_CCM_8_SHA256";
    }
    return hex4(code);
  }

  Served served_;
  FirstHandshake firstHandshake_;
  std::string ip_, port_;
  Service service_;
  Duration timeout_;
  bool enumerate_;
  uint16_t certCurve_;  // the leaf's curve when its key is ECDSA, else 0
  std::atomic<size_t> cap_;  // at most this many connections open at once
  std::mutex clockMu_;
  int open_ = 0;  // connections open now
  Clock::time_point openSince_;
  Clock::duration spent_{};
  std::mutex mu_;
  HandshakeOutcome probeOutcomes_[kProbes];
  std::vector<std::string> alpn_;  // the web protocols the server takes
  std::map<uint16_t, VersionFacts> facts_;
  bool retrying_ = false;  // the one-at-a-time round has begun
  std::mutex spareMu_;
  Preconnected spare_;  // held: a connection made ahead, unused
  NextStep* ahead_ = nullptr;
  uint16_t keptFor_ = 0;  // the version whose narrowing has places kept (1: done)  // while an answer is taken: its chain's next connection, made ahead
  std::vector<std::pair<uint16_t, std::function<void(Pool&)>>> retry_;  // by version
  std::thread thread_;
};

}  // namespace

std::string groupName(int code) {
  switch (code) {
    case 0: return "";
    case 23: return "P-256";
    case 24: return "P-384";
    case 25: return "P-521";
    case 29: return "X25519";
    case 30: return "X448";
    case 256: return "ffdhe2048";
    case 257: return "ffdhe3072";
    case 258: return "ffdhe4096";
    case 259: return "ffdhe6144";
    case 260: return "ffdhe8192";
    case 0x11EC: return "X25519MLKEM768 (post-quantum hybrid)";
    case 0x11EB: return "SecP256r1MLKEM768";
    case 0x11ED: return "SecP384r1MLKEM1024";
  }
  return std::to_string(code);
}

Result<std::unique_ptr<ProbeRun>> startProbe(const std::string& host, const std::string& port, Duration timeout,
                                             const Service& service, bool enumerate) {
  using R = Result<std::unique_ptr<ProbeRun>>;
  tls::Settings base;
  base.groups = firstGroups();
  base.serverName = service.serverName;
  base.starttls = service.starttls;
  if (!service.web) base.alpn.clear();

  Failure why = Failure::None;
  auto first = tls::dialTLS(host, port, base, timeout, &why);
  // A server that never answered (no connection, no greeting, not one byte
  // after our ClientHello) would not answer another offer either: one time
  // limit, not two. One that answered, even with an alert or by hanging up,
  // may be an old server that takes only old offers.
  if (!first.ok()) {
    bool answered = why != Failure::Connect && why != Failure::Silent;
    if (!answered) return failure<std::unique_ptr<ProbeRun>>(*first.error);
    // Every suite, the current ones first: the key exchange then tells what
    // the server picks, not what came first in our offer.
    tls::Settings fallback = anySuite(base);
    fallback.minVersion = 0x0300;
    auto second = tls::dialTLS(host, port, fallback, timeout);
    if (!second.ok()) return failure<std::unique_ptr<ProbeRun>>(*first.error);
    first = std::move(second);
  }

  Served s;
  s.Host = host;
  s.Port = port;
  tls::Conn& c = *first.value;
  s.Address = c.remoteAddress();
  s.Version = versionName(c.version());
  s.Group = keyExchangeText(c);
  s.ALPN = c.alpn();
  s.chain = c.peerCertificates();
  std::string ip = c.remoteIP();
  FirstHandshake firstHandshake{c.version(), c.group()};
  c.close();

  // The follow-ups go to the address the first handshake reached, with the
  // same server name.
  Service follow = service;
  if (follow.serverName.empty() && !platform::isIPAddress(host)) follow.serverName = host;
  R r;
  r.value =
      std::make_unique<ProbeSession>(std::move(s), firstHandshake, ip, port, std::move(follow), timeout, enumerate);
  return r;
}

Result<Served> fetchServed(const std::string& host, const std::string& port, Duration timeout,
                           const Service& service, bool enumerate) {
  auto run = startProbe(host, port, timeout, service, enumerate);
  if (!run.ok()) return failure<Served>(*run.error);
  Result<Served> r;
  r.value = run.value->finish();
  return r;
}

}  // namespace tessaro
