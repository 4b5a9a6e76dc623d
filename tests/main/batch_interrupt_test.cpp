// An interrupted batch, run as a real process: every record it finished goes
// out before it ends, with the status a shell shows for the signal.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <regex>

#include "../tls/test_servers.h"
#include "support/certgen.h"
#include "support/tool.h"

using testtool::TempDir;

namespace {

// Accepts and never answers; `reached` is set at its first connection.
struct Stalled {
  std::promise<void> reached;
  std::once_flag once;
  testsrv::RawServer server{[this](int fd, int) {
    std::call_once(once, [&] { reached.set_value(); });
    char buf[4096];
    while (read(fd, buf, sizeof buf) > 0) {
    }
  }};
};

struct Child {
  pid_t pid = -1;
  int out = -1;
};

Child start(const std::vector<std::string>& args, const TempDir& home) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  Child c;
  c.pid = fork();
  if (c.pid == 0) {
    dup2(fds[1], 1);
    int errors = open(home.file("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(errors, 2);
    close(fds[0]);
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CACHE_HOME", home.file("cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", home.file("config").c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(TESSARO_BINARY)};
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(TESSARO_BINARY, argv.data());
    _exit(127);
  }
  close(fds[1]);
  c.out = fds[0];
  return c;
}

std::string readAll(int fd) {
  std::string s;
  char buf[65536];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, size_t(n));
  close(fd);
  return s;
}

}  // namespace

// Two workers: one is held by a server that never answers, the other goes
// through the files behind it and then reaches a second such server, so by
// then every file is finished though only the first could go out in order.
TEST(BatchInterrupt, FinishedRecordsAllGoOut) {
  struct Case {
    int sig, status;
    std::string lang, last;  // the last line on standard error
  } cases[] = {
      {SIGINT, 130, "en", "tessaro: interrupted: the targets still running were not analysed\n"},
      {SIGTERM, 143, "en", "tessaro: interrupted: the targets still running were not analysed\n"},
      {SIGINT, 130, "it", "tessaro: interrotto: i target ancora in corso non sono stati analizzati\n"},
  };
  for (const Case& c : cases) {
    TempDir home;
    Stalled slow, last;
    testcert::Issuer root = testcert::makeCA("Interrupt Root");
    std::string file = home.write("leaf.pem", testcert::pem(testcert::makeLeaf("file.test", root)));
    const int files = 10;
    std::string list = file + "\n127.0.0.1:" + slow.server.port() + "\n";
    for (int i = 0; i < files; i++) list += file + " n" + std::to_string(i) + ".test\n";
    list += "127.0.0.1:" + last.server.port() + "\n";
    std::string listFile = home.write("list.txt", list);
    Child child = start({"-offline", "-no-ct", "-lang", c.lang, "-t", "60s", "-j", "2", "-targets", listFile}, home);
    ASSERT_GT(child.pid, 0);
    auto out = std::async(std::launch::async, readAll, child.out);
    ASSERT_EQ(last.reached.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    kill(child.pid, c.sig);
    int status = 0;
    waitpid(child.pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << c.sig;
    EXPECT_EQ(WEXITSTATUS(status), c.status);

    std::string text = out.get();
    std::string errors = testtool::readFile(home.file("stderr.txt"));
    EXPECT_EQ(errors.substr(errors.size() - std::min(errors.size(), c.last.size())), c.last) << errors;
    // The first in order as it is; the files behind the slow server with their list line.
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
      lines.push_back(text.substr(at, nl - at));
    ASSERT_EQ(lines.size(), size_t(1 + files)) << text;
    EXPECT_EQ(lines[0].find("\"line\""), std::string::npos) << lines[0];
    for (int i = 0; i < files; i++) {
      const std::string& l = lines[size_t(1 + i)];
      EXPECT_NE(l.find("\"name\": \"n" + std::to_string(i) + ".test\""), std::string::npos) << l;
      EXPECT_NE(l.find("\"line\": " + std::to_string(3 + i) + "}"), std::string::npos) << l;
    }
  }
}
