#include <fcntl.h>
#include <limits.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/process.h"

namespace tessaro::platform {

namespace {

std::atomic<int> noted{0};

void noteSignal(int sig) { noted.store(sig); }

}  // namespace

void catchInterrupts() {
  struct sigaction sa {};
  sa.sa_handler = noteSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

int interruptSignal() { return noted.load(); }

Result<std::string> ownPath() {
#if defined(__linux__)
  char buf[PATH_MAX];
  if (!realpath("/proc/self/exe", buf))
    return failure<std::string>(std::string("realpath /proc/self/exe: ") + std::strerror(errno));
  Result<std::string> r;
  r.value = buf;
  return r;
#else
  return failure<std::string>("cannot determine the path of the running program on this system");
#endif
}

std::optional<std::string> getEnv(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::vector<std::string> arguments(int argc, char** argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

int processId() { return int(getpid()); }

QuietStderr::QuietStderr() {
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;
  fflush(stderr);
  saved_ = dup(2);
  if (saved_ >= 0) dup2(null, 2);
  close(null);
}

QuietStderr::~QuietStderr() {
  if (saved_ < 0) return;
  fflush(stderr);
  dup2(saved_, 2);
  close(saved_);
}

bool stderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void allowOpenFiles(int64_t count) {
  rlimit r{};
  if (count <= 0 || getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY || r.rlim_cur >= rlim_t(count))
    return;
  r.rlim_cur = r.rlim_max != RLIM_INFINITY && r.rlim_max < rlim_t(count) ? r.rlim_max : rlim_t(count);
  setrlimit(RLIMIT_NOFILE, &r);
}

int coreCount() {
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
#endif
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? int(n) : 1;
}

void limitHeapArenas(int count) {
#if defined(__GLIBC__)
  if (count > 0) mallopt(M_ARENA_MAX, count);
#else
  (void)count;
#endif
}

UTF8Console::UTF8Console() = default;
UTF8Console::~UTF8Console() = default;

}  // namespace tessaro::platform
