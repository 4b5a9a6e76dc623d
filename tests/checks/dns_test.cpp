#include "checks/dns.h"

#include <gtest/gtest.h>

#include <random>

#include "dns_support.h"

using tessaro::ByteView;
using tessaro::Bytes;
namespace dns = tessaro::dns;

namespace {

ByteView view(const Bytes& b) { return ByteView(b.data(), b.size()); }

// A reply header with the given counts, then `body`.
Bytes message(uint16_t id, uint16_t questions, uint16_t answers, const Bytes& body) {
  Bytes m;
  testdns::put16(m, id);
  testdns::put16(m, 0x8180);
  testdns::put16(m, questions);
  testdns::put16(m, answers);
  testdns::put16(m, 0);
  testdns::put16(m, 0);
  m.insert(m.end(), body.begin(), body.end());
  return m;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes record(const Bytes& owner, uint16_t type, const Bytes& data, long declaredLength = -1) {
  Bytes r = owner;
  testdns::put16(r, type);
  testdns::put16(r, 1);
  testdns::put16(r, 0);
  testdns::put16(r, 60);
  testdns::put16(r, (uint16_t)(declaredLength < 0 ? data.size() : (size_t)declaredLength));
  r.insert(r.end(), data.begin(), data.end());
  return r;
}

const Bytes kQuestion = cat({testdns::wireName("shop.test"), {0x01, 0x01, 0x00, 0x01}});

}  // namespace

TEST(DnsQuery, ExactBytes) {
  auto q = dns::buildQuery("shop.test.", dns::kTypeCAA, 0x1234);
  ASSERT_TRUE(q.ok()) << *q.error;
  Bytes want = {0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 1,  // RD only, one question, one additional
                4, 's', 'h', 'o', 'p', 4, 't', 'e', 's', 't', 0, 0x01, 0x01, 0x00, 0x01,
                0, 0, 41, 0x10, 0x00, 0, 0, 0, 0, 0, 0};  // OPT: 4096-byte UDP size, version 0, no options
  EXPECT_EQ(q.value, want);
}

TEST(DnsQuery, NameLimits) {
  std::string label63(63, 'a');
  std::string name255;
  while (name255.size() + 64 <= 255) name255 += label63 + ".";
  name255 = std::string(255 - name255.size() - 1, 'b') + "." + name255;
  ASSERT_EQ(name255.size(), 255u);
  struct Case {
    std::string name;
    std::string error;  // empty: builds
  } cases[] = {
      {label63 + ".test.", ""},
      {name255, ""},
      {"x" + name255, "insufficient data for calculated length type"},
      {label63 + "a.test.", "Name: segment length too long"},
      {"a..test.", "Name: zero length segment"},
      {".test.", "Name: zero length segment"},
  };
  for (const auto& c : cases) {
    auto q = dns::buildQuery(c.name, dns::kTypeCAA, 1);
    if (c.error.empty())
      EXPECT_TRUE(q.ok()) << c.name << ": " << q.error.value_or("");
    else
      EXPECT_EQ(q.error.value_or("(none)"), c.error) << c.name;
  }
}

TEST(DnsName, CompressionAndBounds) {
  // "shop.test" at 0, then "www" + pointer to 0, then a pointer to itself.
  Bytes msg = cat({testdns::wireName("shop.test"), {3, 'w', 'w', 'w', 0xC0, 0x00}, {0xC0, 17}});
  size_t off = 11;
  auto n = dns::readName(view(msg), off);
  ASSERT_TRUE(n.ok()) << *n.error;
  EXPECT_EQ(n.value, "www.shop.test.");
  EXPECT_EQ(off, 17u) << "the offset moves past the first pointer only";

  struct Case {
    Bytes msg;
    size_t off;
    std::string error;
  } bad[] = {
      {msg, 17, "too many pointers (>10)"},                         // a pointer to itself
      {{0xC0, 2, 0xC0, 0}, 0, "too many pointers (>10)"},           // two pointers in a ring
      {{5, 'a', 'b'}, 0, "insufficient data for calculated length type"},  // label runs past the end
      {{3, 'a', 'b', 'c'}, 0, "insufficient data for base length type"},   // no terminating zero
      {{0xC0}, 0, "invalid pointer"},
      {{0x80, 1}, 0, "segment prefix is reserved"},
      {{0xC0, 0x50}, 0, "insufficient data for base length type"},  // pointer past the end
      {{}, 0, "insufficient data for base length type"},
  };
  for (const auto& c : bad) {
    size_t o = c.off;
    auto r = dns::readName(view(c.msg), o);
    EXPECT_EQ(r.error.value_or("(none)"), c.error);
    EXPECT_EQ(o, c.off) << "the offset stays on failure";
  }

  // Five labels of 63 bytes make a name longer than 255 bytes.
  Bytes longName;
  for (int i = 0; i < 5; i++) {
    longName.push_back(63);
    longName.insert(longName.end(), 63, 'a');
  }
  longName.push_back(0);
  size_t o = 0;
  EXPECT_EQ(dns::readName(view(longName), o).error.value_or(""), "insufficient data for calculated length type");
}

TEST(DnsReply, WalksAnswersAndFailsOnBrokenRecords) {
  Bytes caa = testdns::caaData(0, "issue", "ca.example");
  Bytes cname = testdns::wireName("alias.test");
  Bytes ok = message(7, 1, 3,
                     cat({kQuestion, record({0xC0, 12}, dns::kTypeCNAME, cname), record({0xC0, 12}, 257, caa),
                          record({0xC0, 12}, 257, testdns::caaData(128, "iodef", "mailto:x@shop.test"))}));
  auto r = dns::parseReply(view(ok));
  ASSERT_TRUE(r.ok()) << *r.error;
  EXPECT_EQ(r.value.header.id, 7);
  ASSERT_EQ(r.value.answers.size(), 3u);
  EXPECT_EQ(r.value.answers[0].type, dns::kTypeCNAME);
  EXPECT_EQ(r.value.answers[1].name, "shop.test.");
  EXPECT_EQ(r.value.answers[1].data, caa);

  // The second record claims more data than the packet holds, an owner
  // name in a pointer loop, a question that does not parse: each an error,
  // never the records read before it.
  Bytes cut = message(7, 1, 2, cat({kQuestion, record({0xC0, 12}, 257, caa), record({0xC0, 12}, 257, caa, 200)}));
  Bytes loop = message(7, 1, 2, cat({kQuestion, record({0xC0, 12}, 257, caa), record({0xC0, 0x2B}, 257, caa)}));
  size_t second = 12 + kQuestion.size() + 2 + 10 + caa.size();
  loop[second + 1] = (uint8_t)second;  // the second owner points at itself
  Bytes badQ = message(7, 1, 1, cat({{9, 'x'}}));
  struct Case {
    const char* what;
    Bytes msg;
    std::string error;
  } cases[] = {
      {"cut", cut, "reading answer 2 of 2: insufficient data for calculated length type"},
      {"loop", loop, "reading answer 2 of 2: too many pointers (>10)"},
      {"question", badQ, "reading question: insufficient data for calculated length type"},
  };
  for (const auto& c : cases) EXPECT_EQ(dns::parseReply(view(c.msg)).error.value_or("(none)"), c.error) << c.what;
}

TEST(DnsReply, ShortHeaderIsAnError) {
  for (size_t n : {0, 1, 11}) {
    Bytes b(n, 0);
    EXPECT_EQ(dns::parseReply(view(b)).error.value_or(""), "unpacking header: insufficient data for base length type");
  }
}

TEST(DnsReply, RandomBytesNeverBreakTheReader) {
  std::mt19937 rng(20240601);
  for (int i = 0; i < 20000; i++) {
    Bytes b(rng() % 128);
    for (auto& x : b) x = (uint8_t)rng();
    if (b.size() > 8 && i % 2) b[4] = b[6] = 0, b[5] = b[7] = 3;  // small counts, so the walk goes deep
    auto r = dns::parseReply(view(b));
    if (r.ok()) {
      for (const auto& a : r.value.answers) EXPECT_LE(a.name.size(), 255u);
    }
  }
  // A good reply, cut short and with bytes changed at random places.
  Bytes query = dns::buildQuery("www.shop.test.", dns::kTypeCAA, 9).value;
  Bytes good = testdns::reply(query, {{{0xC0, 12}, 5, testdns::wireName("a.test")},
                                      {{0xC0, 12}, 257, testdns::caaData(0, "issue", "ca.example")},
                                      {testdns::wireName("x.test"), 257, testdns::caaData(0, "iodef", "mailto:a")}});
  ASSERT_EQ(dns::parseReply(view(good)).value.answers.size(), 3u);
  for (int i = 0; i < 20000; i++) {
    Bytes b(good.begin(), good.begin() + (long)(rng() % (good.size() + 1)));
    for (int k = rng() % 4; k > 0 && !b.empty(); k--) b[rng() % b.size()] = (uint8_t)rng();
    auto r = dns::parseReply(view(b));
    if (r.ok()) {
      EXPECT_LE(r.value.answers.size() * 11, b.size()) << "every record takes at least 11 bytes";
      for (const auto& a : r.value.answers) EXPECT_LE(a.data.size(), b.size());
    }
  }
}

TEST(DnsCAA, RecordText) {
  struct Case {
    Bytes data;
    std::optional<std::string> text;
  } cases[] = {
      {{}, std::nullopt},
      {{0}, std::nullopt},
      {{0, 5, 'i', 's'}, std::nullopt},
      {{0, 0}, " "},
      {testdns::caaData(0, "issue", ""), "issue "},
      {testdns::caaData(128, "issue", "ca.example; account=1"), "issue ca.example; account=1"},
      {testdns::caaData(0, "tbs", "x"), "tbs x"},
  };
  for (const auto& c : cases) EXPECT_EQ(dns::caaText(view(c.data)), c.text);
}

TEST(DnsResolvConf, OnlyTwoFieldIPv4Lines) {
  std::string text =
      "# comment\n"
      "nameserver 192.0.2.1\n"
      "nameserver 2001:db8::1\n"
      "nameserver 192.0.2.2 # trailing comment\n"
      "  nameserver\t192.0.2.3  \r\n"
      "search example\n"
      "nameserver 192.0.2.1\n"
      "nameserver not-an-ip\n"
      "Nameserver 192.0.2.4\n"
      "nameserver 192.0.2.5";
  EXPECT_EQ(dns::parseResolvConf(text),
            (std::vector<std::string>{"192.0.2.1", "192.0.2.3", "192.0.2.1", "192.0.2.5"}));
}

TEST(DnsResolvConf, IPv4Literal) {
  for (std::string s : {"1.1.1.1", "0.0.0.0", "255.255.255.255", "127.0.0.1"}) EXPECT_TRUE(dns::isIPv4(s)) << s;
  for (std::string s : {"", "1.1.1", "1.1.1.1.", "256.1.1.1", "01.1.1.1", "1.1.1.1:53", "a.b.c.d", "::1", "1..1.1"})
    EXPECT_FALSE(dns::isIPv4(s)) << s;
}
