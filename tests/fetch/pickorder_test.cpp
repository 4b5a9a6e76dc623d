// The server's order from picks made side by side: against a model server
// (it picks the first suite of its list that is offered), the order found
// from two chains over the halves of our order and rounds of offers at once
// is the server's, in few rounds.
#include "fetch/pickorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

using namespace tessaro;
using Codes = std::vector<uint16_t>;

namespace {

struct ModelServer {
  Codes order;  // its list; suites not in it are refused
  // 0: none offered is taken.
  uint16_t pick(const Codes& offered) const {
    for (uint16_t c : order)
      if (std::find(offered.begin(), offered.end(), c) != offered.end()) return c;
    return 0;
  }
};

struct Found {
  Codes order;
  int rounds = 0;  // of offers at once, after the chains
  int chainSteps = 0;  // the longer chain's
};

Codes without(const Codes& all, const Codes& out) {
  Codes r;
  for (uint16_t c : all)
    if (std::find(out.begin(), out.end(), c) == out.end()) r.push_back(c);
  return r;
}

// What the probe does: the first pick of everything, a chain over each half
// of the rest, then rounds of offers (every suite but those left out).
Found find(const ModelServer& server, const Codes& ours, size_t atOnce = 8) {
  Found f;
  uint16_t first = server.pick(ours);
  Codes rest = without(ours, {first});
  Codes halves[2] = {Codes(rest.begin(), rest.begin() + long((rest.size() + 1) / 2)),
                     Codes(rest.begin() + long((rest.size() + 1) / 2), rest.end())};
  Codes accepted = {first};
  std::vector<std::pair<Codes, uint16_t>> seen;
  for (Codes left : halves) {
    int steps = 0;
    for (;;) {
      steps++;
      uint16_t p = server.pick(left);
      if (!p) break;
      seen.push_back({left, p});
      accepted.push_back(p);
      left = without(left, {p});
    }
    f.chainSteps = std::max(f.chainSteps, steps);
  }
  Codes inOurOrder;
  for (uint16_t c : ours)
    if (std::find(accepted.begin(), accepted.end(), c) != accepted.end()) inOurOrder.push_back(c);
  PickOrder order(inOurOrder);
  EXPECT_TRUE(order.picked(inOurOrder, first));
  for (const auto& [offered, p] : seen) EXPECT_TRUE(order.picked(offered, p));
  while (!order.complete() && f.rounds < 30) {
    f.rounds++;
    for (const Codes& offer : order.nextOffers(atOnce)) {
      Codes offered = without(ours, without(inOurOrder, offer));
      EXPECT_TRUE(order.picked(offered, server.pick(offered)));
    }
  }
  f.order = order.settled();
  return f;
}

TEST(PickOrder, FindsTheServersOrderInAFewRounds) {
  Codes ours(40);
  std::iota(ours.begin(), ours.end(), uint16_t(1));
  std::mt19937 random(7);
  Codes shuffled = ours;
  std::shuffle(shuffled.begin(), shuffled.end(), random);
  shuffled.resize(21);
  struct Case {
    const char* what;
    Codes order;
    int maxRounds;
  } cases[] = {
      {"ours", {1, 2, 3, 5, 8, 13, 21, 22, 30, 39}, 1},
      {"ours reversed", {39, 30, 22, 21, 13, 8, 5, 3, 2, 1}, 3},
      // A few named first, the rest in our order (as a cipher string with a
      // class at its end gives it).
      {"named first", {4, 6, 31, 24, 2, 3, 5, 7, 8, 9, 25, 26, 27, 28, 29, 30}, 3},
      {"one suite", {17}, 0},
      {"halves interleaved", {1, 21, 2, 22, 3, 23, 4, 24, 5, 25}, 4},
      {"shuffled", shuffled, 10},
  };
  for (const Case& c : cases) {
    Found f = find(ModelServer{c.order}, ours);
    EXPECT_EQ(f.order, c.order) << c.what;
    EXPECT_LE(f.rounds, c.maxRounds) << c.what;
    // Never more steps one after another than the one chain's.
    EXPECT_LE(f.chainSteps + f.rounds, int(c.order.size()) + 1) << c.what;
  }
}

TEST(PickOrder, APickAtOddsWithTheOrderIsRefused) {
  PickOrder order({1, 2, 3});
  EXPECT_TRUE(order.picked({1, 2, 3}, 2));
  EXPECT_TRUE(order.picked({1, 3}, 3));
  EXPECT_EQ(order.settled(), (Codes{2, 3, 1}));
  EXPECT_TRUE(order.complete());
  EXPECT_FALSE(order.picked({1, 2}, 1));  // 2 came before 1
  EXPECT_FALSE(order.picked({1, 2}, 9));  // not a suite it takes
}

TEST(PickOrder, OffersOnlyWhatIsNotKnown) {
  PickOrder order({1, 2, 3, 4});
  EXPECT_TRUE(order.picked({1, 2}, 1));
  EXPECT_TRUE(order.picked({3, 4}, 3));
  // Guess 1 2 3 4: whether 1 leads all, then 2 leads {2,3,4}, then 3 leads
  // {3,4} (known already).
  EXPECT_EQ(order.nextOffers(8), (std::vector<Codes>{{1, 2, 3, 4}, {2, 3, 4}}));
  EXPECT_EQ(order.nextOffers(1).size(), 1u);
  EXPECT_TRUE(order.settled().empty());
}

}  // namespace
