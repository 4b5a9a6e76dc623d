// The target list and its shards, and the ordered engine's memory bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "main/batch.h"
#include "support/tool.h"

using namespace tessaro;
using testtool::TempDir;

TEST(Batch, ShardAndListLines) {
  struct ShardCase {
    std::string text;
    bool ok;
    int64_t k, n;
  } shards[] = {{"1/1", true, 1, 1}, {"2/3", true, 2, 3}, {"3/3", true, 3, 3}, {"0/3", false, 0, 0},
                {"4/3", false, 0, 0}, {"1/0", false, 0, 0}, {"x/2", false, 0, 0}, {"1/", false, 0, 0},
                {"/2", false, 0, 0},  {"1-2", false, 0, 0}, {"-1/2", false, 0, 0}, {"1/2/3", false, 0, 0}};
  for (const auto& c : shards) {
    auto s = parseShard(c.text);
    ASSERT_EQ(s.has_value(), c.ok) << c.text;
    if (s) {
      EXPECT_EQ(std::make_pair(s->k, s->n), std::make_pair(c.k, c.n)) << c.text;
    }
  }

  TempDir dir;
  std::string spaced = dir.write("my cert.pem", "x");
  std::string list = "# a comment\n"
                     "a.test\n"
                     "\n"
                     "  b.test:8443  \r\n"
                     "https://c.test/x c.name\n"
                     "   # indented comment\n" +
                     spaced + "\n" + "d.test\t d.name";
  auto all = batchEntries(list, Shard{});
  struct Want {
    size_t line;
    std::string target, name;
  } want[] = {{2, "a.test", ""}, {4, "b.test:8443", ""}, {5, "https://c.test/x", "c.name"}, {7, spaced, ""},
              {8, "d.test", "d.name"}};
  ASSERT_EQ(all.size(), std::size(want));
  for (size_t i = 0; i < all.size(); i++) {
    EXPECT_EQ(all[i].line, want[i].line);
    EXPECT_EQ(all[i].target, want[i].target);
    EXPECT_EQ(all[i].name, want[i].name);
  }

  // Shard K of N takes lines K, K+N, ...: the shards split the list with nothing lost or doubled.
  std::vector<size_t> seen;
  for (int64_t k = 1; k <= 3; k++)
    for (const auto& e : batchEntries(list, Shard{k, 3})) {
      EXPECT_EQ((e.line - 1) % 3, size_t(k - 1)) << e.target;
      seen.push_back(e.line);
    }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<size_t>{2, 4, 5, 7, 8}));
}

TEST(Batch, DefaultJobsFollowTheKindOfTarget) {
  TempDir dir;
  std::string a = dir.write("a.pem", "x"), b = dir.write("b.pem", "x");
  auto entries = [](const std::string& list) { return batchEntries(list, Shard{}); };
  // Files: one per core, within 1 to 256.
  EXPECT_EQ(defaultJobs(entries(a + "\n" + b + "\n"), 6), 6);
  EXPECT_EQ(defaultJobs(entries(a + "\n"), 1000), kMaxJobs);
  // A missing file fails at once and holds no connection.
  EXPECT_EQ(defaultJobs(entries(a + "\n" + dir.file("missing.pem") + "\n"), 40), 40);
  // Any server, in any form, gives the servers' number, on few cores and many.
  for (std::string server : {"shop.test", "127.0.0.1:8443 www.test", "smtp://mx.test", "https://x.test/p"}) {
    EXPECT_EQ(defaultJobs(entries(a + "\n" + server + "\n" + b + "\n"), 64), kServerJobs) << server;
    EXPECT_EQ(defaultJobs(entries(server + "\n"), 2), kServerJobs) << server;
  }
}

TEST(Batch, InOrderWithBoundedHolding) {
  // The first item is slow: the rest finish first, wait for it in order, and
  // no more than jobs + window are ever held at once.
  const size_t count = 300, jobs = 4, window = 8;
  std::atomic<size_t> held{0}, most{0};
  std::vector<size_t> order;
  runInOrder(
      count, jobs, window,
      [&](size_t i) {
        size_t now = ++held;
        for (size_t m = most; now > m && !most.compare_exchange_weak(m, now);) {
        }
        if (i == 0) std::this_thread::sleep_for(std::chrono::milliseconds(400));
        BatchLine b;
        b.line = std::to_string(i);
        b.failed = i % 7 == 0;
        return b;
      },
      [&](size_t i, BatchLine& b) {
        EXPECT_EQ(b.line, std::to_string(i));
        order.push_back(i);
        held--;
      },
      nullptr);
  ASSERT_EQ(order.size(), count);
  for (size_t i = 0; i < count; i++) ASSERT_EQ(order[i], i);
  EXPECT_LE(most.load(), jobs + window);
  EXPECT_GE(most.load(), jobs + window - 1) << "the others went on while the first was slow";

  size_t calls = 0;
  runInOrder(0, 4, 8, [&](size_t) { calls++; return BatchLine{}; }, [&](size_t, BatchLine&) { calls++; }, nullptr);
  EXPECT_EQ(calls, 0u);
}

