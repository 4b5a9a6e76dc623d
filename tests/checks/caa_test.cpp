#include "checks/caa.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>

#include "checks/dns.h"
#include "dns_support.h"
#include "support/tool.h"

using namespace std::chrono_literals;
using tessaro::lookupCAA;
using tessaro::queryCAA;
using testdns::Bytes;
using testdns::Responder;
namespace dns = tessaro::dns;

namespace {

const Bytes kIssue = testdns::caaData(0, "issue", "ca.example");
const Bytes kWild = testdns::caaData(0, "issuewild", ";");
const Bytes kIodef = testdns::caaData(128, "iodef", "mailto:sec@shop.test");

Responder::Handler shopZone() { return testdns::zone({{"shop.test", {kIssue, kWild, kIodef}}}); }

const std::vector<std::string> kShopTexts = {"issue ca.example", "issuewild ;", "iodef mailto:sec@shop.test"};

// A loopback UDP port with nothing behind it: the query is refused at once.
std::string closedPort() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, (sockaddr*)&sa, sizeof sa);
  socklen_t len = sizeof sa;
  getsockname(fd, (sockaddr*)&sa, &len);
  close(fd);
  return "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
}

}  // namespace

TEST(CAALookup, ClimbsToTheParentAndStopsBeforeTheTopLevel) {
  Responder zone(shopZone());
  auto env = testdns::servers({zone.address()});

  auto r = lookupCAA("www.shop.test", 2s);
  EXPECT_FALSE(r.error) << *r.error;
  EXPECT_EQ(r.records, kShopTexts);
  EXPECT_EQ(r.name, "shop.test");
  EXPECT_EQ(zone.asked(), (std::vector<std::string>{"www.shop.test", "shop.test"}));

  struct Case {
    std::string host;
    std::vector<std::string> asked;
    std::string name;
  } cases[] = {
      {"shop.test", {"shop.test"}, "shop.test"},
      {"shop.test.", {"shop.test"}, "shop.test"},
      {"a.b.other.test", {"a.b.other.test", "b.other.test", "other.test"}, ""},
      {"test", {}, ""},
      {"", {}, ""},
  };
  for (const auto& c : cases) {
    Responder z(shopZone());
    auto e = testdns::servers({z.address()});
    auto got = lookupCAA(c.host, 2s);
    EXPECT_FALSE(got.error) << c.host;
    EXPECT_EQ(got.name, c.name) << c.host;
    EXPECT_EQ(got.records.empty(), c.name.empty()) << c.host;
    EXPECT_EQ(z.asked(), c.asked) << c.host;
  }
}

TEST(CAALookup, NextResolverAfterSilenceRefusalOrForeignID) {
  Responder good(shopZone());
  Responder quiet(testdns::silent());
  Responder foreign([](const Bytes& q) -> std::optional<Bytes> {
    return testdns::reply(q, {{{0xC0, 12}, 257, kIssue}}, (uint16_t)(testdns::queryID(q) ^ 0x5A5A));
  });
  Responder shortHeader([](const Bytes& q) -> std::optional<Bytes> { return Bytes(q.begin(), q.begin() + 5); });

  for (std::string first : {quiet.address(), closedPort(), foreign.address(), shortHeader.address()}) {
    auto env = testdns::servers({first, good.address()});
    auto r = queryCAA("shop.test", 300ms);
    EXPECT_FALSE(r.error) << first << ": " << *r.error;
    EXPECT_EQ(r.value, kShopTexts) << first;
  }

  // Each alone: the error of that one resolver.
  struct Case {
    std::string server;
    std::string error;
  } alone[] = {
      {quiet.address(), "i/o timeout"},
      {closedPort(), "connection refused"},
      {foreign.address(), "does not match the query"},
      {shortHeader.address(), "unpacking header: insufficient data for base length type"},
  };
  for (const auto& c : alone) {
    auto env = testdns::servers({c.server});
    auto r = queryCAA("shop.test", 300ms);
    ASSERT_TRUE(r.error) << c.server;
    EXPECT_NE(r.error->find(c.error), std::string::npos) << *r.error;
  }
}

TEST(CAALookup, BothResolversSilentEndsTheClimb) {
  Responder a(testdns::silent()), b(testdns::silent());
  auto env = testdns::servers({a.address(), b.address()});
  auto t0 = std::chrono::steady_clock::now();
  auto r = lookupCAA("www.shop.test", 200ms);
  ASSERT_TRUE(r.error);
  EXPECT_NE(r.error->find("read udp 127.0.0.1:"), std::string::npos) << *r.error;
  EXPECT_NE(r.error->find("->" + b.address() + ": i/o timeout"), std::string::npos) << "the last resolver's error";
  EXPECT_TRUE(r.records.empty());
  EXPECT_EQ(a.asked(), std::vector<std::string>{"www.shop.test"}) << "no parent name after a failure";
  EXPECT_EQ(b.asked(), std::vector<std::string>{"www.shop.test"});
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

TEST(CAALookup, CraftedReplies) {
  // Answers for shop.test only; the test picks the answer section.
  auto with = [](std::vector<testdns::RR> answers) {
    return [answers](const Bytes& q) -> std::optional<Bytes> { return testdns::reply(q, answers); };
  };
  Bytes alias = testdns::wireName("cdn.other.test");
  struct Case {
    const char* what;
    Responder::Handler handler;
    std::vector<std::string> texts;
  } cases[] = {
      {"CNAME before CAA", with({{{0xC0, 12}, 5, alias}, {testdns::wireName("cdn.other.test"), 257, kIssue}}),
       {"issue ca.example"}},
  };
  for (auto& c : cases) {
    Responder z(c.handler);
    auto env = testdns::servers({z.address()});
    auto r = queryCAA("shop.test", 2s);
    EXPECT_FALSE(r.error) << c.what << ": " << *r.error;
    EXPECT_EQ(r.value, c.texts) << c.what;
  }
}

namespace {

// An answer that announces one more record than it holds whole: `tail` is
// what is written of it.
Responder::Handler cutAfterFirst(Bytes tail) {
  return [tail](const Bytes& q) -> std::optional<Bytes> {
    Bytes r = testdns::reply(q, {{{0xC0, 12}, 257, kIssue}});
    r[7] = 2;
    r.insert(r.end(), tail.begin(), tail.end());
    return r;
  };
}

Responder::Handler withFlags(Responder::Handler h, uint8_t flags2, uint8_t rcode) {
  return [h, flags2, rcode](const Bytes& q) -> std::optional<Bytes> {
    auto r = h(q);
    if (r) (*r)[2] |= flags2, (*r)[3] = (uint8_t)(((*r)[3] & 0xF0) | rcode);
    return r;
  };
}

// A zone that answers as a resolver honouring EDNS does: a reply larger than
// the query offers goes out as a bare header with TC set.
Responder::Handler sized(Responder::Handler h) {
  return [h](const Bytes& q) -> std::optional<Bytes> {
    auto r = h(q);
    if (r && r->size() > testdns::offeredSize(q)) {
      Bytes bare = testdns::reply(q, {});
      bare[2] |= 0x02;
      return bare;
    }
    return r;
  };
}

std::vector<Bytes> manyIssuers(int n) {
  std::vector<Bytes> out;
  for (int i = 0; i < n; i++)
    out.push_back(testdns::caaData(0, "issue", "ca" + std::to_string(i) + ".example; account=" + std::string(40, 'a')));
  return out;
}

}  // namespace

// A reply that is not a whole, successful answer never reads as "no records".
TEST(CAALookup, FaultyRepliesAreErrorsNotAbsence) {
  auto none = [](const Bytes&) -> std::optional<Bytes> { return std::nullopt; };
  auto truncatedEmpty = withFlags(testdns::zone({}), 0x02, 0);
  struct Case {
    const char* what;
    Responder::Handler udp, tcp;
    std::string error;  // empty: kShopTexts expected
  } cases[] = {
      {"truncated, then whole over TCP", truncatedEmpty, shopZone(), ""},
      {"truncated, TCP closes unanswered", truncatedEmpty, none, "truncated, and over TCP: read tcp 127.0.0.1:"},
      {"truncated even over TCP", truncatedEmpty, truncatedEmpty, "truncated even over TCP"},
      {"SERVFAIL", withFlags(testdns::zone({}), 0, 2), nullptr, "the server answered SERVFAIL"},
      {"REFUSED", withFlags(testdns::zone({}), 0, 5), nullptr, "the server answered REFUSED"},
      {"owner pointing past the packet", cutAfterFirst({0xC0, 0xFF}), nullptr, "reading answer 2 of 2:"},
      {"cut mid-record", cutAfterFirst({0xC0, 12, 0x01, 0x01, 0, 1, 0, 0, 0, 60, 0, 9, 0, 5, 'i'}), nullptr,
       "reading answer 2 of 2: insufficient data"},
      {"label running past the packet", cutAfterFirst({40, 'x', 'y'}), nullptr, "reading answer 2 of 2:"},
      {"question cut", [](const Bytes& q) -> std::optional<Bytes> { return Bytes(q.begin(), q.begin() + 16); }, nullptr,
       "reading question:"},
      {"CAA data shorter than its tag", testdns::zone({{"shop.test", {kIssue, {0, 9, 'i', 's', 's'}}}}), nullptr,
       "shorter than its tag"},
      {"one-byte CAA data beside a good one", testdns::zone({{"shop.test", {{0}, kWild}}}), nullptr,
       "a CAA record is shorter than its tag"},
  };
  for (auto& c : cases) {
    Responder z(c.udp, c.tcp);
    auto env = testdns::servers({z.address()});
    auto r = lookupCAA("www.shop.test", 1s);
    if (c.error.empty()) {
      EXPECT_FALSE(r.error) << c.what << ": " << *r.error;
      EXPECT_EQ(r.records, kShopTexts) << c.what;
      EXPECT_EQ(r.name, "shop.test") << c.what;
      continue;
    }
    ASSERT_TRUE(r.error) << c.what << ": read as " << r.records.size() << " records";
    EXPECT_NE(r.error->find("DNS reply from " + z.address() + ": "), std::string::npos) << *r.error;
    EXPECT_NE(r.error->find(c.error), std::string::npos) << c.what << ": " << *r.error;
    EXPECT_TRUE(r.records.empty()) << c.what;
  }

  // Loop at the first answer: nothing partial either.
  Responder loop([](const Bytes& q) -> std::optional<Bytes> {
    Bytes r = testdns::reply(q, {});
    r[7] = 1;
    uint8_t at = (uint8_t)r.size();
    r.insert(r.end(), {0xC0, at, 0x01, 0x01, 0, 1, 0, 0, 0, 60, 0, 0});
    return r;
  });
  auto env = testdns::servers({loop.address()});
  auto r = queryCAA("shop.test", 1s);
  ASSERT_TRUE(r.error);
  EXPECT_NE(r.error->find("too many pointers"), std::string::npos) << *r.error;

  // A faulty resolver is no failure when the next one answers whole.
  Responder faulty(withFlags(testdns::zone({}), 0, 2)), good(shopZone());
  auto both = testdns::servers({faulty.address(), good.address()});
  auto second = lookupCAA("shop.test", 1s);
  EXPECT_FALSE(second.error) << *second.error;
  EXPECT_EQ(second.records, kShopTexts);
}

// NXDOMAIN is an answer: the name has no records, and the parent is asked.
TEST(CAALookup, NonexistentNameClimbsToTheParent) {
  auto base = shopZone();
  Responder z([base](const Bytes& q) -> std::optional<Bytes> {
    auto r = base(q);
    if (testdns::questionName(q) == "www.shop.test") (*r)[3] = (uint8_t)(((*r)[3] & 0xF0) | 3);
    return r;
  });
  auto env = testdns::servers({z.address()});
  auto r = lookupCAA("www.shop.test", 1s);
  EXPECT_FALSE(r.error) << *r.error;
  EXPECT_EQ(r.records, kShopTexts);
}

// A large set: whole over UDP within the offered 4096 bytes, over TCP beyond.
TEST(CAALookup, LargeSetsReadWhole) {
  struct Case {
    int records;
    bool overTCP;
  } cases[] = {{40, false}, {90, true}};
  for (const auto& c : cases) {
    auto set = manyIssuers(c.records);
    Responder z(sized(testdns::zone({{"shop.test", set}})), testdns::zone({{"shop.test", set}}));
    auto env = testdns::servers({z.address()});
    Bytes whole = testdns::zone({{"shop.test", set}})(dns::buildQuery("shop.test.", dns::kTypeCAA, 1).value).value();
    ASSERT_GT(whole.size(), c.overTCP ? 4096u : 3000u) << "the reply the test means";
    if (!c.overTCP) {
      ASSERT_LT(whole.size(), 4096u);
    }

    auto r = lookupCAA("shop.test", 2s);
    EXPECT_FALSE(r.error) << *r.error;
    ASSERT_EQ(r.records.size(), (size_t)c.records);
    EXPECT_EQ(r.records.back(), "issue ca" + std::to_string(c.records - 1) + ".example; account=" + std::string(40, 'a'));
    EXPECT_EQ(z.lastOffered(), 4096u) << "the query offers 4096 bytes";
    EXPECT_EQ(z.askedTCP().size(), c.overTCP ? 1u : 0u) << c.records;
  }
}

TEST(CAALookup, UnusableNamesAndNoServer) {
  Responder z(shopZone());
  auto env = testdns::servers({z.address()});
  std::string longHost;
  while (longHost.size() < 260) longHost += "abcdefghij.";
  longHost += "test";
  EXPECT_EQ(lookupCAA(longHost, 1s).error.value_or(""), "insufficient data for calculated length type");
  EXPECT_EQ(lookupCAA("a..shop.test", 1s).error.value_or(""), "Name: zero length segment");
  EXPECT_EQ(lookupCAA(std::string(64, 'a') + ".shop.test", 1s).error.value_or(""), "Name: segment length too long");
  EXPECT_TRUE(z.asked().empty()) << "nothing is sent for a name that cannot be encoded";

  auto none = testdns::servers({});
  EXPECT_EQ(lookupCAA("www.shop.test", 1s).error.value_or(""), "no DNS server");
}

TEST(CAAResolvers, OverrideAndDefaultList) {
  {
    testdns::ScopedEnv env("TESSARO_DNS_SERVERS", " 127.0.0.1:5353, 10.0.0.1 ,bogus,::1,127.0.0.1:99999,");
    EXPECT_EQ(tessaro::resolvers(), (std::vector<std::string>{"127.0.0.1:5353", "10.0.0.1"}));
  }
  testdns::ScopedEnv env("TESSARO_DNS_SERVERS", std::nullopt);
  auto list = tessaro::resolvers();  // reads the system file only; nothing is sent
  ASSERT_GE(list.size(), 2u);
  EXPECT_EQ(list[list.size() - 2], "1.1.1.1");
  EXPECT_EQ(list.back(), "8.8.8.8");
}

// dnsmasq as a real resolver for a test zone on a loopback port.
class Dnsmasq {
 public:
  Dnsmasq() {
    const char* path = "/usr/sbin/dnsmasq";
    if (access(path, X_OK) != 0) return;
    // A port found closed may be taken again before dnsmasq binds it: then
    // dnsmasq exits at once, and a new port is tried.
    for (int attempt = 0; attempt < 3 && !ready_; attempt++) start(path);
  }
  ~Dnsmasq() { stop(); }
  bool ready() const { return ready_; }
  std::string address() const { return "127.0.0.1:" + port_; }

 private:
  void start(const char* path) {
    std::string port = closedPort();
    port_ = port.substr(port.rfind(':') + 1);
    auto hex = [](const Bytes& b) {
      static const char* d = "0123456789abcdef";
      std::string s;
      for (uint8_t x : b) s += {d[x >> 4], d[x & 15]};
      return s;
    };
    std::vector<std::string> args = {path,
                                     "--conf-file=/dev/null",
                                     "--no-resolv",
                                     "--no-hosts",
                                     "--keep-in-foreground",
                                     "--bind-interfaces",
                                     "--listen-address=127.0.0.1",
                                     "--port=" + port_,
                                     "--pid-file=" + dir_.file("dnsmasq.pid"),
                                     "--log-facility=" + dir_.file("dnsmasq.log"),
                                     // The zone is its own: other names in it are answered, not refused.
                                     "--local=/shop.test/",
                                     "--dns-rr=shop.test,257," + hex(kIssue),
                                     "--dns-rr=shop.test,257," + hex(kIodef)};
    pid_ = fork();
    if (pid_ == 0) {
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
      dup2(devnull, 2);
      execv(path, argv.data());
      _exit(127);
    }
    // Ready when it answers: up to 15 s, as a loaded machine starts it slowly.
    auto env = testdns::servers({address()});
    auto until = std::chrono::steady_clock::now() + 15s;
    while (!ready_ && std::chrono::steady_clock::now() < until) {
      ready_ = queryCAA("shop.test", 100ms).ok();
      if (ready_) break;
      if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;  // it gave up (the port, say)
        return;
      }
      std::this_thread::sleep_for(50ms);
    }
    if (!ready_) stop();
  }
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

  testtool::TempDir dir_;
  std::string port_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

TEST(CAAWithDnsmasq, RealResolverServesTheZone) {
  if (access("/usr/sbin/dnsmasq", X_OK) != 0) GTEST_SKIP() << "dnsmasq is not installed (Debian package dnsmasq-base)";
  Dnsmasq server;
  ASSERT_TRUE(server.ready()) << "dnsmasq did not answer on " << server.address();
  // dnsmasq picks its own answer order; the order kept from the answer section is tested above.
  std::vector<std::string> want = {"iodef mailto:sec@shop.test", "issue ca.example"};
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };

  auto env = testdns::servers({server.address()});
  auto r = lookupCAA("www.shop.test", 2s);
  EXPECT_FALSE(r.error) << *r.error;
  EXPECT_EQ(sorted(r.records), want);
  EXPECT_EQ(r.name, "shop.test");

  Responder quiet(testdns::silent());
  auto env2 = testdns::servers({quiet.address(), server.address()});
  auto second = lookupCAA("www.shop.test", 300ms);
  EXPECT_FALSE(second.error) << *second.error;
  EXPECT_EQ(sorted(second.records), want);
  EXPECT_EQ(second.name, "shop.test");
  EXPECT_EQ(quiet.asked(), (std::vector<std::string>{"www.shop.test", "shop.test"}));
}
