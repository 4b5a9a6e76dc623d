// A server's order of its suites, worked out from its picks. A server that
// enforces an order picks, of the suites offered, the first in its order, so
// a pick comes before every other suite of that offer. One chain of offers
// (all, then all but the pick, and so on) finds the order one handshake at a
// time; this takes picks from offers made in any order (chains over parts
// of the suites, run side by side) and says which offers, made at once,
// settle what is left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessaro {

class PickOrder {
 public:
  // `accepted`: every suite the server takes, in the order to guess in
  // where nothing is known (our offer's, strongest first).
  explicit PickOrder(std::vector<uint16_t> accepted);

  // Offered `offered` (which may hold suites the server does not take), the
  // server picked `pick`. False when that contradicts what is known (the
  // server has no fixed order after all) or `pick` is not an accepted suite.
  bool picked(const std::vector<uint16_t>& offered, uint16_t pick);

  // The order as far as it is settled: the first suites, in turn.
  std::vector<uint16_t> settled() const;
  bool complete() const { return settled().size() == accepted_.size(); }

  // Up to `count` offers of accepted suites whose picks are not known yet,
  // each one that the chain would make if the best guess of the order is
  // right (its first suites left out): they go out at once, and the ones
  // that agree settle the order up to where the guess first went wrong.
  std::vector<std::vector<uint16_t>> nextOffers(size_t count) const;

 private:
  size_t indexOf(uint16_t code) const;
  bool isBefore(size_t a, size_t b) const { return before_[a][b]; }
  // Whether `a`, of `among`, is known to come before each of the others.
  bool leads(size_t a, const std::vector<size_t>& among) const;

  std::vector<uint16_t> accepted_;
  std::vector<std::vector<bool>> before_;  // [a][b]: a comes before b (transitively closed)
};

}  // namespace tessaro
