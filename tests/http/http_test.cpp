#include "http/http.h"

#include <gtest/gtest.h>

#include "support/http_server.h"

using namespace std::chrono_literals;
using tessaro::http::get;

namespace {
tessaro::http::Request rq(std::string url, tessaro::Duration t, size_t cap, std::string ua = "") {
  tessaro::http::Request r;
  r.url = std::move(url);
  r.timeout = t;
  r.maxBody = cap;
  r.userAgent = std::move(ua);
  return r;
}
}  // namespace

TEST(Http, StatusBodyUserAgentAndRedirects) {
  testhttp::Server s;
  s.serve("/ok", {200, "hello", {}});
  s.serve("/missing", {404, "nope", {}});
  for (int i = 0; i < 12; i++)
    s.serve("/r" + std::to_string(i), {302, "", {{"Location", s.url("/r" + std::to_string(i + 1))}}});
  s.serve("/r12", {200, "end", {}});
  s.serve("/r3x", {302, "", {{"Location", s.url("/ok")}}});

  auto r = get(rq(s.url("/ok"), 2s, 1024, "tessaro/0.1.2"));
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "hello");
  EXPECT_EQ(s.log().back().headers["user-agent"], "tessaro/0.1.2");

  auto none = get(rq(s.url("/ok"), 2s, 1024, ""));
  EXPECT_EQ(s.log().back().headers.count("user-agent"), 0u) << "no header of our own when none is asked";

  EXPECT_EQ(get(rq(s.url("/missing"), 2s, 1024)).status, 404);
  EXPECT_EQ(get(rq(s.url("/r3x"), 2s, 1024)).body, "hello");
  auto loop = get(rq(s.url("/r0"), 2s, 1024));  // 12 redirects in a row: more than 10
  ASSERT_TRUE(loop.error);
  EXPECT_NE(loop.error->find("redirect"), std::string::npos) << *loop.error;
}

TEST(Http, BodyCapAndTimeLimit) {
  testhttp::Server s;
  s.serve("/big", {200, std::string(5000, 'x'), {}});
  s.serve("/stall", {200, "", {}, 0, true});
  s.serve("/short", {200, "abc", {}, 0, false, 100});  // announces more than it sends

  auto big = get(rq(s.url("/big"), 2s, 1000));
  EXPECT_FALSE(big.error);
  EXPECT_EQ(big.body.size(), 1000u);
  EXPECT_TRUE(big.truncated);

  auto t0 = std::chrono::steady_clock::now();
  auto stalled = get(rq(s.url("/stall"), 300ms, 1000));
  EXPECT_TRUE(stalled.error);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);

  EXPECT_TRUE(get(rq(s.url("/short"), 2s, 1000)).error) << "a body cut short is a transport failure";
}

TEST(Http, OnlyWebAddresses) {
  for (std::string url : {"127.0.0.1:9/x", "file:///etc/passwd", "ftp://127.0.0.1/x", ""}) {
    auto r = get(rq(url, 1s, 100));
    ASSERT_TRUE(r.error) << url;
    EXPECT_NE(r.error->find("unsupported protocol scheme"), std::string::npos) << *r.error;
  }
  testhttp::Server s;
  s.serve("/tofile", {302, "", {{"Location", "file:///etc/passwd"}}});
  EXPECT_TRUE(get(rq(s.url("/tofile"), 2s, 100)).error) << "redirects stay on http/https";
}
