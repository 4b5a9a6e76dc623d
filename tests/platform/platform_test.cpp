#include <gtest/gtest.h>

#ifdef __linux__
#include <sched.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/library.h"
#include "platform/net.h"
#include "platform/process.h"

namespace platform = tessaro::platform;
using namespace std::chrono_literals;

namespace {

void setEnv(const char* name, const char* value) {
#ifdef _WIN32
  _wputenv_s(platform::fsPath(name).c_str(), platform::fsPath(value).c_str());
#else
  setenv(name, value, 1);
#endif
}

struct Loopback {
  platform::Socket listener;
  uint16_t port = 0;
  Loopback() {
    auto l = platform::listenTCP("127.0.0.1", 0);
    EXPECT_FALSE(l.error) << *l.error;
    listener = std::move(l.value);
    port = platform::localPort(listener);
  }
  std::string portText() const { return std::to_string(port); }
};

// A folder of its own under the system's temporary folder, with a non-ASCII name.
struct TempFolder {
  std::filesystem::path dir;
  TempFolder() {
    dir = std::filesystem::temp_directory_path() /
          platform::fsPath("tessaro-platform-\xC3\xA8-" + std::to_string(platform::processId()));
    std::filesystem::create_directories(dir);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string file(const std::string& name) const { return platform::utf8Path(dir / platform::fsPath(name)); }
};

}  // namespace

TEST(Net, DialSendReceiveAndClose) {
  Loopback server;
  auto c = platform::dialTCP("127.0.0.1", server.portText(), platform::deadlineAfter(5s));
  ASSERT_FALSE(c.error) << *c.error;
  EXPECT_EQ(platform::peerAddress(c.value), "127.0.0.1:" + server.portText());
  auto peer = platform::acceptTCP(server.listener, platform::deadlineAfter(5s));
  ASSERT_FALSE(peer.error) << *peer.error;

  const std::string hello = "EHLO tessaro\r\n";
  EXPECT_TRUE(platform::sendAll(c.value, hello.data(), hello.size(), platform::deadlineAfter(5s)).ok());
  std::string got;
  char buf[64];
  while (got.size() < hello.size()) {
    auto n = platform::receiveSome(peer.value, buf, sizeof buf, platform::deadlineAfter(5s));
    ASSERT_FALSE(n.error) << *n.error;
    ASSERT_GT(n.value, 0u);
    got.append(buf, n.value);
  }
  EXPECT_EQ(got, hello);

  // Nothing sent: the wait ends at the deadline.
  auto start = std::chrono::steady_clock::now();
  auto waited = platform::waitFor(c.value, platform::Wait::Read, platform::deadlineAfter(100ms));
  EXPECT_EQ(waited.error.value_or(""), "i/o timeout");
  EXPECT_TRUE(waited.timedOut()) << "a passed deadline is told by its kind, not its text";
  EXPECT_GE(std::chrono::steady_clock::now() - start, 90ms);
  auto none = platform::receiveSome(c.value, buf, sizeof buf, platform::deadlineAfter(50ms));
  EXPECT_EQ(none.error.value_or(""), "i/o timeout");
  EXPECT_TRUE(none.timedOut());

  peer.value.close();
  auto eof = platform::receiveSome(c.value, buf, sizeof buf, platform::deadlineAfter(5s));
  ASSERT_FALSE(eof.error) << *eof.error;
  EXPECT_EQ(eof.value, 0u) << "the peer closed";
}

TEST(Net, DialErrorsNameTheAddress) {
  uint16_t port;
  {
    Loopback closed;  // a port that was free a moment ago and is closed now
    port = closed.port;
  }
  auto refused = platform::dialTCP("127.0.0.1", std::to_string(port), platform::deadlineAfter(5s));
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->rfind("dial tcp 127.0.0.1:" + std::to_string(port) + ": connect: ", 0), 0u) << *refused.error;
  EXPECT_FALSE(refused.timedOut()) << "a refusal is no time-out";

  auto bad = platform::listenTCP("not-an-address", 0);
  EXPECT_EQ(bad.error.value_or(""), "listen tcp not-an-address: invalid address");

  auto udp = platform::exchangeUDP("300.1.2.3", 53, {1, 2, 3}, 1s);
  EXPECT_EQ(udp.error.value_or(""), "dial udp 300.1.2.3:53: invalid address");
}

TEST(Net, LookupsOutOfTimeLeaveCleanly) {
  // Many dials at once whose time limit has run out (the timed wait of
  // glibc's asynchronous resolver corrupted memory when such lookups piled up
  // in a batch): an address is never looked up, so it fails only in the
  // connect; a name's lookup gives up at once and is left to finish alone.
  // A hang or a crash here is the fault itself.
  Loopback server;
  std::mutex mu;
  std::vector<std::string> wrong;
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; t++)
    threads.emplace_back([&, t] {
      const std::string host = t % 4 == 0 ? "localhost" : t % 2 ? "127.0.0.1" : "::1";
      for (int i = 0; i < 40; i++) {
        auto c = platform::dialTCP(host, server.portText(), platform::Clock::now() - 1ms);
        // A name's lookup may also finish before the wait begins: then the connect runs out.
        const std::string e = c.error.value_or("connected");
        bool lookup = e.find("lookup") != std::string::npos;
        bool late = c.timedOut() && e.ends_with("i/o timeout");
        if (host == "localhost" ? !late && c.error : lookup) {
          std::lock_guard<std::mutex> l(mu);
          wrong.push_back(host + ": " + e);
        }
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " dials, the first: " << wrong.front();
  Loopback idle;  // the first one's queue is full of the connects above
  auto named = platform::dialTCP("localhost", idle.portText(), platform::deadlineAfter(5s));
  EXPECT_FALSE(named.error) << *named.error;
}

#ifdef __linux__
// The lookups those dials leave are waited for and joined before the process
// ends, so the exit meets no thread but the main one (LeakSanitizer stops and
// walks every thread there).
TEST(Net, ExitJoinsLeftLookups) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Registered before the first lookup, so it runs after the program's own exit steps.
        std::atexit([] {
          auto threads = std::distance(std::filesystem::directory_iterator("/proc/self/task"), {});
          std::_Exit(threads == 1 ? 0 : 10 + int(std::min<long>(threads, 100)));
        });
        for (int i = 0; i < 32; i++) (void)platform::dialTCP("localhost", "1", platform::Clock::now() - 1ms);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}
#endif

TEST(Net, IPv6LoopbackWhenAvailable) {
  auto l = platform::listenTCP("::1", 0);
  if (l.error) GTEST_SKIP() << "no IPv6 loopback here: " << *l.error;
  std::string port = std::to_string(platform::localPort(l.value));
  auto c = platform::dialTCP("::1", port, platform::deadlineAfter(5s));
  ASSERT_FALSE(c.error) << *c.error;
  EXPECT_EQ(platform::peerAddress(c.value), "[::1]:" + port);
  EXPECT_EQ(platform::joinHostPort("::1", port), "[::1]:" + port);
}

TEST(Net, IPAddresses) {
  struct Case {
    const char* text;
    bool ip;
  } cases[] = {{"127.0.0.1", true}, {"::1", true},          {"2001:db8::1", true}, {"example.com", false},
               {"1.2.3", false},    {"fe80::1%eth0", false}, {"", false},          {"256.0.0.1", false}};
  for (const auto& c : cases) EXPECT_EQ(platform::isIPAddress(c.text), c.ip) << c.text;
}

TEST(Clock, UTCBothWays) {
  struct Case {
    int year, month, day, hour;
    int64_t seconds;
  } cases[] = {{1970, 1, 1, 0, 0}, {2000, 2, 29, 12, 951825600}, {2038, 1, 19, 3, 2147482800}, {2049, 12, 31, 23, 2524604400}};
  for (const auto& c : cases) {
    std::tm tm{};
    tm.tm_year = c.year - 1900;
    tm.tm_mon = c.month - 1;
    tm.tm_mday = c.day;
    tm.tm_hour = c.hour;
    EXPECT_EQ(platform::fromUTC(tm), c.seconds) << c.year;
    std::tm back = platform::toUTC(c.seconds);
    EXPECT_EQ(back.tm_year, tm.tm_year);
    EXPECT_EQ(back.tm_mon, tm.tm_mon);
    EXPECT_EQ(back.tm_mday, tm.tm_mday);
    EXPECT_EQ(back.tm_hour, tm.tm_hour);
  }
}

TEST(Clock, LocalOffsetAndZoneFollowTZ) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setEnv("TZ", "UTC");
  auto utc = platform::toLocal(1767225600);  // 2026-01-01 00:00 UTC
  EXPECT_EQ(utc.offset, 0);
#ifndef _WIN32  // the Windows C runtime shortens the names TZ gives
  EXPECT_EQ(utc.zone, "UTC");
#endif
  EXPECT_EQ(utc.tm.tm_hour, 0);
  setEnv("TZ", "CET-1");
  auto cet = platform::toLocal(1767225600);
  EXPECT_EQ(cet.offset, 3600);
#ifndef _WIN32
  EXPECT_EQ(cet.zone, "CET");
#endif
  EXPECT_EQ(cet.tm.tm_hour, 1);
  setEnv("TZ", saved.c_str());
}

TEST(Clock, ZoneNamesComeWhole) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  struct Case {
    const char* tz;
    int64_t t;
    const char* zone;
  } cases[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1767225600, "CET"},   // January
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1783296000, "CEST"},  // July
      {"<+0330>-3:30", 1767225600, "+0330"},
  };
  for (const auto& c : cases) {
    setEnv("TZ", c.tz);
    auto l = platform::toLocal(c.t);
    EXPECT_EQ(l.zone, c.zone) << c.tz;
  }
  setEnv("TZ", saved.c_str());
}

// POSIX TZ strings with their daylight rules, the same on every system: the
// second before and the second of each change.
TEST(Clock, DaylightRulesOfTZ) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  struct Case {
    const char* tz;
    int64_t t;
    long offset;
    int hour;
    const char* zone;
  } cases[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1774745999, 3600, 1, "CET"},    // 2026-03-29 01:59:59
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1774746000, 7200, 3, "CEST"},   // 03:00:00
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1792889999, 7200, 2, "CEST"},   // 2026-10-25 02:59:59
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1792890000, 3600, 2, "CET"},    // 02:00:00 again
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", 1767225600, 39600, 11, "AEDT"},  // January, southern summer
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", 1775318399, 39600, 2, "AEDT"},   // 2026-04-05 02:59:59
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", 1775318400, 36000, 2, "AEST"},   // 02:00:00 again
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", 1783296000, 36000, 10, "AEST"},  // July
      {"<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", 1783296000, -7200, 22, "-02"},  // negative rule times
      {"IST-5:30", 1783296000, 19800, 5, "IST"},
      {"EST5EDT,J60/2,300", 1783296000, -14400, 20, "EDT"},  // Julian days
  };
  for (const auto& c : cases) {
    setEnv("TZ", c.tz);
    auto l = platform::toLocal(c.t);
    EXPECT_EQ(l.offset, c.offset) << c.tz << " at " << c.t;
    EXPECT_EQ(l.tm.tm_hour, c.hour) << c.tz << " at " << c.t;
    EXPECT_EQ(l.zone, c.zone) << c.tz << " at " << c.t;
  }
  setEnv("TZ", saved.c_str());
}

TEST(Files, UTF8NamesWriteRenameRemove) {
  TempFolder t;
  const std::string a = t.file("r\xC3\xA9sum\xC3\xA9.txt"), b = t.file("\xE2\x9C\x93.txt");
  ASSERT_FALSE(platform::writeFile(a, "one", 0644));
  EXPECT_EQ(platform::fileKind(a), platform::FileKind::Other);
  EXPECT_TRUE(platform::modifiedTime(a).has_value());
  EXPECT_EQ(platform::fileKind(platform::utf8Path(t.dir)), platform::FileKind::Directory);

  ASSERT_EQ(platform::renameFile(a, b), 0);
  EXPECT_EQ(platform::fileKind(a), platform::FileKind::Missing);
  FILE* f = platform::openFile(b, "rb");
  ASSERT_NE(f, nullptr);
  char buf[8] = {};
  EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 3u);
  std::fclose(f);
  EXPECT_EQ(std::string(buf), "one");
  {
    std::ifstream viaPath(platform::fsPath(b), std::ios::binary);
    EXPECT_TRUE(viaPath.good()) << "streams open UTF-8 names through fsPath";
  }  // closed: Windows removes no open file

  EXPECT_EQ(platform::removeFile(b), 0);
  EXPECT_NE(platform::removeFile(b), 0);
  EXPECT_FALSE(platform::modifiedTime(b).has_value());

  const std::string sub = t.file("d\xC3\xAC");
  EXPECT_EQ(platform::makeDirectory(sub, 0755), 0);
  EXPECT_TRUE(platform::isDirectory(sub));
  EXPECT_EQ(platform::makeDirectory(sub, 0755), EEXIST);
  EXPECT_EQ(platform::fsPath(sub), t.dir / platform::fsPath("d\xC3\xAC"));
}

TEST(Files, WriteErrorsNameTheStep) {
  TempFolder t;
  std::string missing = t.file("no/such/folder.txt");
  auto e = platform::writeFile(missing, "x", 0644);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->rfind("open " + platform::nativePath(missing) + ": ", 0), 0u) << *e;
  // A durable write keeps the mode exactly, whatever the umask.
  std::string prog = t.file("program");
  ASSERT_FALSE(platform::writeFile(prog, "#!", 0755, true));
#ifndef _WIN32
  auto perms = std::filesystem::status(platform::fsPath(prog)).permissions();
  EXPECT_EQ(perms, std::filesystem::perms(0755));
#endif
}

TEST(Process, OwnPathEnvironmentAndArguments) {
  auto own = platform::ownPath();
  ASSERT_FALSE(own.error) << *own.error;
  std::string name = platform::utf8Path(platform::fsPath(own.value).filename());
  EXPECT_EQ(name.rfind("test_platform", 0), 0u) << own.value;
  EXPECT_EQ(platform::fileKind(own.value), platform::FileKind::Other);

  setEnv("TESSARO_PLATFORM_TEST", "caf\xC3\xA9");
  EXPECT_EQ(platform::getEnv("TESSARO_PLATFORM_TEST").value_or(""), "caf\xC3\xA9");
  EXPECT_FALSE(platform::getEnv("TESSARO_PLATFORM_TEST_UNSET").has_value());
  EXPECT_GT(platform::processId(), 0);
}

TEST(Process, CoresFollowTheAffinity) {
  int all = platform::coreCount();
  EXPECT_GE(all, 1);
#ifdef __linux__
  // A thread held to one processor (as taskset or a Slurm allocation holds a process) counts one.
  std::thread([all] {
    cpu_set_t set;
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    EXPECT_EQ(CPU_COUNT(&set), all);
    int first = 0;
    while (!CPU_ISSET(first, &set)) first++;
    CPU_ZERO(&set);
    CPU_SET(first, &set);
    ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
    EXPECT_EQ(platform::coreCount(), 1);
  }).join();
#endif
}

TEST(Library, LoadsTheFirstNameThatExists) {
#ifdef _WIN32
  const std::vector<std::string> names = {"tessaro-no-such-library.dll", "kernel32.dll"};
  const char* present = "GetTickCount";
#else
  const std::vector<std::string> names = {"libtessaro-no-such-library.so", "libz.so.1"};
  const char* present = "zlibVersion";
#endif
  auto lib = platform::SharedLibrary::open(names);
  ASSERT_FALSE(lib.error) << *lib.error;
  EXPECT_NE(lib.value->symbol(present), nullptr);
  EXPECT_EQ(lib.value->symbol("tessaro_no_such_symbol"), nullptr);
  auto missing = platform::SharedLibrary::open({names[0]});
  ASSERT_TRUE(missing.error);
  EXPECT_NE(missing.error->find("no-such-library"), std::string::npos) << *missing.error;
}
