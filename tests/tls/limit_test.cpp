// The process-wide bound on open connections that batch runs set.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "test_servers.h"
#include "tls/tls.h"

TEST(ConnectionLimit, ADialWaitsForAPlaceAndItsTimeLimitStartsThen) {
  testtool::TempDir dir;
  testsrv::Identity id(dir);
  testsrv::TLSServer server(id, {});
  ASSERT_TRUE(server.ok());
  tessaro::tls::Settings s;
  tessaro::tls::limitConnections(2);
  auto a = tessaro::tls::dialTLS("127.0.0.1", server.port(), s, std::chrono::seconds(2));
  auto b = tessaro::tls::dialTLS("127.0.0.1", server.port(), s, std::chrono::seconds(2));
  ASSERT_TRUE(a.ok() && b.ok());

  std::atomic<bool> done{false};
  auto third = std::async(std::launch::async, [&] {
    auto c = tessaro::tls::dialTLS("127.0.0.1", server.port(), s, std::chrono::milliseconds(500));
    done = true;
    return c.ok();
  });
  // Longer than the third dial's own limit: waiting for a place does not count against it.
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  EXPECT_FALSE(done) << "two connections are open, so the third waits";
  a.value->close();
  EXPECT_TRUE(third.get());
  b.value.reset();  // destroying a connection gives its place back too
  auto d = tessaro::tls::dialTLS("127.0.0.1", server.port(), s, std::chrono::seconds(2));
  EXPECT_TRUE(d.ok());
  tessaro::tls::limitConnections(0);
}
