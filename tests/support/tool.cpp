#include "tool.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef _WIN32
extern char** environ;
#endif

namespace testtool {

TempDir::TempDir() {
#ifdef _WIN32
  // No mkdtemp here: a fresh name from the clock and a counter, and
  // create_directory says whether it was new.
  static int counter = 0;
  for (;;) {
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    auto p = std::filesystem::temp_directory_path() / ("tessaro-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    if (std::filesystem::create_directory(p)) {
      path_ = p.generic_string();
      return;
    }
  }
#else
  std::string tmpl = (std::filesystem::temp_directory_path() / "tessaro-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
#endif
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
  std::string p = file(name);
  std::filesystem::create_directories(std::filesystem::path(p).parent_path());
  writeFile(p, content);
  return p;
}

namespace {
std::string dateOf(std::chrono::sys_days day) {
  std::chrono::year_month_day d(day);
  char buf[16];
  snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()), unsigned(d.day()));
  return buf;
}
}  // namespace

std::string dataDate(int days) {
  return dateOf(std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()) + std::chrono::days(days));
}

std::string dataDate(const std::string& from, int days) {
  int y = 0;
  unsigned m = 0, d = 0;
  sscanf(from.c_str(), "%d-%u-%u", &y, &m, &d);
  return dateOf(std::chrono::sys_days(std::chrono::year(y) / std::chrono::month(m) / std::chrono::day(d)) +
                std::chrono::days(days));
}

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
}

Output runOffNetwork(const std::vector<std::string>& args, const TempDir& home, bool& isolated, Env env) {
  env.program = "/usr/bin/unshare";
  std::vector<std::string> all = {"-n", "--", TESSARO_BINARY};
  all.insert(all.end(), args.begin(), args.end());
  Output o = run(all, home, env);
  isolated = o.err.rfind("unshare:", 0) != 0 && o.status != 127;
  return o;
}

#ifdef _WIN32
Output run(const std::vector<std::string>&, const TempDir&, const Env&) {
  // The Windows program runs end to end under wine, driven from Linux (tests/wine/e2e.cc).
  throw std::runtime_error("running the program is tested by tests/wine/e2e.cc, not by a Windows test build");
}
#else
Output run(const std::vector<std::string>& args, const TempDir& home, const Env& env) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; e++) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // Nothing of the caller's own settings, and no real download address.
  vars["HOME"] = home.path();
  vars["XDG_CONFIG_HOME"] = home.path() + "/.config";
  vars["XDG_CACHE_HOME"] = home.path() + "/.cache";
  vars["TESSARO_BUNDLE_URL"] = "http://127.0.0.1:9/roots.json.gz";
  vars["QUILLMARK_REPO_BASE"] = "http://127.0.0.1:9/";
  vars["TESSARO_CT_BASE_URL"] = "http://127.0.0.1:9";
  vars["TESSARO_DNS_SERVERS"] = "127.0.0.1:9";
  for (auto& [k, v] : env.vars) vars[k] = v;
  std::vector<std::string> envStrings;
  for (auto& [k, v] : vars) envStrings.push_back(k + "=" + v);

  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe(inPipe) || pipe(outPipe) || pipe(errPipe)) throw std::runtime_error("pipe");
  int ptyMaster = -1, ptySlave = -1;
  if (env.terminalColumns > 0) {
    winsize size{};
    size.ws_col = (unsigned short)env.terminalColumns;
    size.ws_row = 50;
    termios raw{};
    cfmakeraw(&raw);  // the program's bytes as written: no CR before LF
    if (openpty(&ptyMaster, &ptySlave, nullptr, &raw, &size) != 0) throw std::runtime_error("openpty");
    close(outPipe[0]);
    close(outPipe[1]);
    outPipe[0] = ptyMaster;
    outPipe[1] = ptySlave;
  }
  if (env.stderrTerminal) {
    termios raw{};
    cfmakeraw(&raw);
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) throw std::runtime_error("openpty");
    close(errPipe[0]);
    close(errPipe[1]);
    errPipe[0] = master;
    errPipe[1] = slave;
  }
  if (env.readerGone) {
    close(outPipe[0]);  // before the fork: no process holds the read end
    outPipe[0] = -1;
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(inPipe[0], 0);
    int outFd = env.stdoutPath.empty() ? outPipe[1] : open(env.stdoutPath.c_str(), O_WRONLY);
    if (outFd < 0) _exit(125);
    dup2(outFd, 1);
    dup2(errPipe[1], 2);
    if (env.ignoreBrokenPipe) signal(SIGPIPE, SIG_IGN);
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
      if (fd >= 0) close(fd);
    if (outFd != outPipe[1]) close(outFd);
    std::string cwd = env.cwd.empty() ? home.path() : env.cwd;
    if (chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    std::string prog = env.program.empty() ? std::string(TESSARO_BINARY) : env.program;
    argv.push_back(prog.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    execve(prog.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  if (!env.stdinText.empty()) {
    ssize_t unused = write(inPipe[1], env.stdinText.data(), env.stdinText.size());
    (void)unused;
  }
  close(inPipe[1]);
  Output o;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = outPipe[0] >= 0 ? 2 : 1;
  char buf[65536];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; i++) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        open--;
        continue;
      }
      (i == 0 ? o.out : o.err).append(buf, (size_t)n);
    }
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  o.peakKB = usage.ru_maxrss;
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return o;
}

#endif

}  // namespace testtool
