#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/strings.h"
#include "platform/socket_internal.h"

namespace tessaro::platform {

namespace {

using detail::addrText;
using detail::msLeft;

struct AddrList {
  addrinfo* list = nullptr;
  ~AddrList() {
    if (list) freeaddrinfo(list);
  }
};

// The shared state of one name lookup: its thread writes the answer, the
// dial reads it if it is still waiting.
struct Lookup {
  std::mutex mu;
  std::condition_variable done;
  bool finished = false;
  int rc = 0;
  addrinfo* result = nullptr;
  bool gone = false;  // under LeftLookups' lock: the thread has only its return left
  ~Lookup() {
    if (result) freeaddrinfo(result);
  }
};

// The lookups that dials out of time left running. Before the process ends it
// waits a little for them and joins them, so the exit does not race threads in
// the middle of the resolver or of their own end (LeakSanitizer stops and walks
// every thread at exit); a stuck DNS server holds the exit no longer than
// kExitWait.
class LeftLookups {
 public:
  static constexpr auto kExitWait = std::chrono::milliseconds(500);

  // Never destroyed: a lookup still stuck after the exit wait reports here.
  static LeftLookups& get() {
    static LeftLookups* l = new LeftLookups;
    return *l;
  }

  void add(std::thread t, std::shared_ptr<Lookup> lookup) {
    std::lock_guard<std::mutex> g(mu_);
    joinGone();  // a long batch keeps only the ones still running
    left_.push_back({std::move(t), std::move(lookup)});
  }

  // A lookup thread's last step.
  void ended(Lookup& lookup) {
    std::lock_guard<std::mutex> g(mu_);
    lookup.gone = true;
    changed_.notify_all();
  }

 private:
  struct Left {
    std::thread thread;
    std::shared_ptr<Lookup> lookup;
  };

  LeftLookups() { std::atexit([] { get().settle(); }); }

  // Under mu_, which a gone thread no longer takes: the joins are short.
  void joinGone() {
    for (auto it = left_.begin(); it != left_.end();) {
      if (!it->lookup->gone) {
        ++it;
        continue;
      }
      it->thread.join();
      it = left_.erase(it);
    }
  }

  void settle() {
    std::unique_lock<std::mutex> g(mu_);
    changed_.wait_for(g, kExitWait, [&] {
      for (auto& l : left_)
        if (!l.lookup->gone) return false;
      return true;
    });
    joinGone();
    for (auto& l : left_) l.thread.detach();  // still stuck: the exit ends them
    left_.clear();
  }

  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Left> left_;
};

// Name resolution bounded by the deadline. The lookup runs on a thread of
// its own that owns it, and a waiter whose time runs out leaves it to
// LeftLookups: a stuck DNS server cannot hold the probe past its time limit.
// (glibc's gai_suspend, timed, could go on writing into a waiter's returned
// frame when many lookups ran out at once: corrupted memory, a hung resolver.)
Result<Done> resolve(const std::string& host, const std::string& port, const Deadline& deadline, AddrList& out) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_family = AF_UNSPEC;
  auto failed = [&](int rc) {
    return "dial tcp: lookup " + host + ": " + (rc == EAI_NONAME ? std::string("no such host") : gai_strerror(rc));
  };
  // An address needs no lookup: its numeric form never waits.
  if (isIPAddress(host)) {
    hints.ai_flags = AI_NUMERICHOST;
    if (int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &out.list); rc != 0) return failure<Done>(failed(rc));
    return {};
  }
  auto lookup = std::make_shared<Lookup>();
  std::thread thread;
  try {
    thread = std::thread([lookup, host, port, hints] {
      addrinfo* result = nullptr;
      int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &result);
      {
        std::lock_guard<std::mutex> l(lookup->mu);
        lookup->rc = rc;
        lookup->result = result;
        lookup->finished = true;
        lookup->done.notify_all();
      }
      LeftLookups::get().ended(*lookup);
    });
  } catch (const std::system_error&) {
    return failure<Done>("dial tcp: lookup " + host + ": cannot start the lookup");
  }
  std::unique_lock<std::mutex> l(lookup->mu);
  auto finished = [&] { return lookup->finished; };
  if (!deadline) {
    lookup->done.wait(l, finished);
  } else if (!lookup->done.wait_until(l, *deadline, finished)) {
    l.unlock();
    LeftLookups::get().add(std::move(thread), std::move(lookup));
    return failure<Done>("dial tcp: lookup " + host + ": i/o timeout", ErrorKind::TimedOut);
  }
  l.unlock();
  thread.join();
  if (lookup->rc != 0) return failure<Done>(failed(lookup->rc));
  out.list = std::exchange(lookup->result, nullptr);
  return {};
}

// Connects to one address without blocking past the deadline.
Result<Done> connectOne(const addrinfo* ai, const Deadline& deadline, Socket& out) {
  std::string where = "dial tcp " + addrText(ai->ai_addr);
  Socket s(socket(ai->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!s.valid()) return failure<Done>(where + ": socket: " + socketErrorText(errno));
  if (connect(int(s.handle()), ai->ai_addr, ai->ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return failure<Done>(where + ": connect: " + socketErrorText(errno));
    pollfd p{int(s.handle()), POLLOUT, 0};
    int n;
    do n = poll(&p, 1, msLeft(deadline));
    while (n < 0 && errno == EINTR);
    if (n == 0) return failure<Done>(where + ": i/o timeout", ErrorKind::TimedOut);
    int soErr = 0;
    socklen_t len = sizeof soErr;
    if (n < 0 || getsockopt(int(s.handle()), SOL_SOCKET, SO_ERROR, &soErr, &len) != 0 || soErr != 0)
      return failure<Done>(where + ": connect: " + socketErrorText(soErr ? soErr : errno));
  }
  out = std::move(s);
  return {};
}

}  // namespace

void Socket::close() {
  if (h_ != kNone) ::close(int(h_));
  h_ = kNone;
}

Result<Socket> dialTCP(const std::string& host, const std::string& port, const Deadline& deadline) {
  AddrList addrs;
  if (auto e = resolve(host, port, deadline, addrs); !e.ok()) return failure<Socket>(e, *e.error);
  Result<Socket> r;
  Result<Done> firstErr;
  for (addrinfo* ai = addrs.list; ai && !r.value.valid(); ai = ai->ai_next) {
    if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
    if (auto e = connectOne(ai, deadline, r.value); !e.ok() && firstErr.ok()) firstErr = e;
    if (deadline && Clock::now() >= *deadline) break;
  }
  if (!r.value.valid()) return firstErr.ok() ? failure<Socket>("dial tcp " + joinHostPort(host, port) + ": no address")
                         : failure<Socket>(firstErr, *firstErr.error);
  return r;
}

Result<Socket> listenTCP(const std::string& ip, uint16_t port) {
  sockaddr_storage ss;
  int len;
  if (!detail::socketAddress(ip, port, ss, len)) return failure<Socket>("listen tcp " + ip + ": invalid address");
  std::string where = "listen tcp " + joinHostPort(ip, std::to_string(port));
  Socket s(socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.valid()) return failure<Socket>(where + ": socket: " + socketErrorText(errno));
  int one = 1;
  setsockopt(int(s.handle()), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(int(s.handle()), reinterpret_cast<sockaddr*>(&ss), socklen_t(len)) != 0)
    return failure<Socket>(where + ": bind: " + socketErrorText(errno));
  if (listen(int(s.handle()), 64) != 0) return failure<Socket>(where + ": listen: " + socketErrorText(errno));
  Result<Socket> r;
  r.value = std::move(s);
  return r;
}

uint16_t localPort(const Socket& s) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getsockname(int(s.handle()), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
}

Result<Socket> acceptTCP(const Socket& listener, const Deadline& deadline) {
  if (auto e = waitFor(listener, Wait::Read, deadline); !e.ok()) return failure<Socket>(e, "accept: " + *e.error);
  int fd;
  do fd = accept4(int(listener.handle()), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return failure<Socket>("accept: " + socketErrorText(errno));
  Result<Socket> r;
  r.value = Socket(fd);
  return r;
}

std::string peerAddress(const Socket& s) {
  sockaddr_storage peer{};
  socklen_t plen = sizeof peer;
  if (getpeername(int(s.handle()), reinterpret_cast<sockaddr*>(&peer), &plen) != 0) return "";
  return addrText(reinterpret_cast<sockaddr*>(&peer));
}

bool isIPAddress(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

std::vector<uint8_t> ipAddressBytes(const std::string& host) {
  unsigned char buf[16];
  if (inet_pton(AF_INET, host.c_str(), buf) == 1) return std::vector<uint8_t>(buf, buf + 4);
  if (inet_pton(AF_INET6, host.c_str(), buf) == 1) return std::vector<uint8_t>(buf, buf + 16);
  return {};
}

Result<Done> waitFor(const Socket& s, Wait what, const Deadline& deadline) {
  pollfd p{int(s.handle()), short(what == Wait::Read ? POLLIN : POLLOUT), 0};
  int n;
  do n = poll(&p, 1, msLeft(deadline));
  while (n < 0 && errno == EINTR);
  if (n == 0) return failure<Done>("i/o timeout", ErrorKind::TimedOut);
  if (n < 0) return failure<Done>(socketErrorText(errno));
  return {};
}

Result<Done> sendAll(const Socket& s, const void* data, size_t size, const Deadline& deadline) {
  auto* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = send(int(s.handle()), p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (auto e = waitFor(s, Wait::Write, deadline); !e.ok()) return e;
      continue;
    }
    if (n < 0) return failure<Done>(socketErrorText(errno));
    p += n;
    size -= size_t(n);
  }
  return {};
}

Result<size_t> receiveSome(const Socket& s, void* buf, size_t size, const Deadline& deadline) {
  for (;;) {
    ssize_t n = recv(int(s.handle()), buf, size, 0);
    if (n >= 0) return {size_t(n), std::nullopt};
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return failure<size_t>(socketErrorText(errno));
    if (auto e = waitFor(s, Wait::Read, deadline); !e.ok()) return failure<size_t>(e, *e.error);
  }
}

void shutdownWrite(const Socket& s) { shutdown(int(s.handle()), SHUT_WR); }

int lastSocketError() { return errno; }

void clearSocketError() { errno = 0; }

std::string socketErrorText(int code) {
  return strings::lowerInitial(strerror(code));
}

// SIGPIPE is blocked for the calling thread only, and one raised meanwhile is
// taken back, so the process's handlers never change.
struct NoBrokenPipeSignal::State {
  sigset_t old;
  bool wasPending = false;
};

NoBrokenPipeSignal::NoBrokenPipeSignal() : state_(new State) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  state_->wasPending = sigismember(&pending, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, &state_->old);
}

NoBrokenPipeSignal::~NoBrokenPipeSignal() {
  if (!state_->wasPending) {
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE)) {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGPIPE);
      timespec zero{0, 0};
      sigtimedwait(&set, nullptr, &zero);
    }
  }
  pthread_sigmask(SIG_SETMASK, &state_->old, nullptr);
}

Result<std::vector<uint8_t>> exchangeUDP(const std::string& ip, uint16_t port, const std::vector<uint8_t>& query,
                                         Duration timeout) {
  using Bytes = std::vector<uint8_t>;
  std::string remote = ip + ":" + std::to_string(port);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (inet_pton(AF_INET, ip.c_str(), &sa.sin_addr) != 1) return failure<Bytes>("dial udp " + remote + ": invalid address");
  Socket s(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!s.valid()) return failure<Bytes>("dial udp " + remote + ": socket: " + socketErrorText(errno));
  int fd = int(s.handle());
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
    return failure<Bytes>("dial udp " + remote + ": connect: " + socketErrorText(errno));
  remote = addrText(reinterpret_cast<sockaddr*>(&sa));
  sockaddr_in local;
  socklen_t llen = sizeof local;
  std::string conn = remote;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &llen) == 0)
    conn = addrText(reinterpret_cast<sockaddr*>(&local)) + "->" + remote;

  auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
  // A failed send shows up as the read failing below.
  (void)send(fd, query.data(), query.size(), MSG_NOSIGNAL);

  Bytes buf(detail::kMaxDatagram);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return failure<Bytes>("read udp " + conn + ": i/o timeout", ErrorKind::TimedOut);
    pollfd p{fd, POLLIN, 0};
    int n = poll(&p, 1, int(std::min<int64_t>(left.count(), 1 << 30)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure<Bytes>("read udp " + conn + ": " + socketErrorText(errno));
    }
    if (n == 0) continue;  // the deadline check above ends the wait
    auto got = recv(fd, buf.data(), buf.size(), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return failure<Bytes>("read udp " + conn + ": read: " + socketErrorText(errno));
    }
    buf.resize(size_t(got));
    return {std::move(buf), std::nullopt};
  }
}

std::string systemResolverConfig() {
  std::ifstream f("/etc/resolv.conf", std::ios::binary);
  if (!f) return "";
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace tessaro::platform
