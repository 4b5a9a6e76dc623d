// The progress line of a batch on a terminal counts up only: targets that
// finish behind a slow first one are counted once, and never taken back when
// the lines in list order catch up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "../tls/test_servers.h"
#include "support/certgen.h"
#include "support/tool.h"

using testtool::TempDir;

TEST(BatchProgress, CounterNeverRunsBackwards) {
  TempDir home;
  // Accepts and never answers, so the first target ends only at its time limit.
  testsrv::RawServer slow([](int fd, int) {
    char buf[4096];
    while (read(fd, buf, sizeof buf) > 0) {
    }
  });
  testcert::Issuer root = testcert::makeCA("Progress Root");
  std::string file = home.write("leaf.pem", testcert::pem(testcert::makeLeaf("file.test", root)));
  const int files = 40;
  std::string list = "127.0.0.1:" + slow.port() + "\n";
  for (int i = 0; i < files; i++) list += file + "\n";
  testtool::Env terminal;
  terminal.stderrTerminal = true;
  auto o = testtool::run({"-offline", "-no-ct", "-t", "2s", "-j", "4", "-targets", home.write("list.txt", list)}, home,
                         terminal);
  EXPECT_EQ(o.status, 1) << o.err;

  std::regex counter(R"((\d+)/(\d+) done, (\d+) failed)");
  std::vector<std::pair<int, int>> shown;  // done, failed
  for (std::sregex_iterator m(o.err.begin(), o.err.end(), counter), end; m != end; ++m) {
    EXPECT_EQ(std::stoi((*m)[2]), files + 1);
    shown.emplace_back(std::stoi((*m)[1]), std::stoi((*m)[3]));
  }
  ASSERT_GE(shown.size(), 2u) << o.err;
  EXPECT_GT(shown.front().first, 1) << "the files behind the slow target are counted while it runs\n" << o.err;
  for (size_t i = 1; i < shown.size(); i++) {
    EXPECT_GE(shown[i].first, shown[i - 1].first) << o.err;
    EXPECT_GE(shown[i].second, shown[i - 1].second) << o.err;
  }
  EXPECT_EQ(shown.back(), std::make_pair(files + 1, 1)) << o.err;
}
