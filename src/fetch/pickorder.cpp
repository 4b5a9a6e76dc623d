#include "fetch/pickorder.h"

#include <algorithm>

namespace tessaro {

namespace {
constexpr size_t kNone = size_t(-1);
}

PickOrder::PickOrder(std::vector<uint16_t> accepted)
    : accepted_(std::move(accepted)), before_(accepted_.size(), std::vector<bool>(accepted_.size(), false)) {}

size_t PickOrder::indexOf(uint16_t code) const {
  auto it = std::find(accepted_.begin(), accepted_.end(), code);
  return it == accepted_.end() ? kNone : size_t(it - accepted_.begin());
}

bool PickOrder::leads(size_t a, const std::vector<size_t>& among) const {
  for (size_t b : among)
    if (b != a && !isBefore(a, b)) return false;
  return true;
}

bool PickOrder::picked(const std::vector<uint16_t>& offered, uint16_t pick) {
  size_t a = indexOf(pick);
  if (a == kNone) return false;
  const size_t n = accepted_.size();
  for (uint16_t code : offered) {
    size_t b = indexOf(code);
    if (b == kNone || b == a || isBefore(a, b)) continue;
    if (isBefore(b, a)) return false;
    // a before b, and so everything before a before everything after b.
    for (size_t x = 0; x < n; x++) {
      if (x != a && !isBefore(x, a)) continue;
      for (size_t y = 0; y < n; y++)
        if (y == b || isBefore(b, y)) before_[x][y] = true;
    }
  }
  return true;
}

std::vector<uint16_t> PickOrder::settled() const {
  std::vector<size_t> left(accepted_.size());
  for (size_t i = 0; i < left.size(); i++) left[i] = i;
  std::vector<uint16_t> order;
  for (bool found = true; found && !left.empty();) {
    found = false;
    for (size_t k = 0; k < left.size(); k++)
      if (leads(left[k], left)) {
        order.push_back(accepted_[left[k]]);
        left.erase(left.begin() + long(k));
        found = true;
        break;
      }
  }
  return order;
}

std::vector<std::vector<uint16_t>> PickOrder::nextOffers(size_t count) const {
  std::vector<uint16_t> done = settled();
  std::vector<size_t> left;
  for (size_t i = 0; i < accepted_.size(); i++)
    if (std::find(done.begin(), done.end(), accepted_[i]) == done.end()) left.push_back(i);
  // The best guess: the known order, and ours where nothing is known.
  std::vector<size_t> guess;
  while (!left.empty()) {
    auto next = std::find_if(left.begin(), left.end(), [&](size_t a) {
      return std::none_of(left.begin(), left.end(), [&](size_t b) { return isBefore(b, a); });
    });
    if (next == left.end()) break;  // cannot be: the relation has no cycles
    guess.push_back(*next);
    left.erase(next);
  }
  std::vector<std::vector<uint16_t>> offers;
  for (size_t k = 0; k + 1 < guess.size() && offers.size() < count; k++) {
    std::vector<size_t> rest(guess.begin() + long(k), guess.end());
    if (std::any_of(rest.begin(), rest.end(), [&](size_t a) { return leads(a, rest); })) continue;  // known
    std::vector<uint16_t> offer;
    for (size_t a : rest) offer.push_back(accepted_[a]);
    offers.push_back(std::move(offer));
  }
  return offers;
}

}  // namespace tessaro
