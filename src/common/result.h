// Errors are values: an empty Error means success. Nothing is thrown across modules.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace tessaro {

using Error = std::optional<std::string>;

template <class T>
struct Result {
  T value{};
  Error error;
  bool ok() const { return !error; }
};

template <class T>
Result<T> failure(std::string text) {
  Result<T> r;
  r.error = std::move(text);
  return r;
}

template <class T>
Result<T> success(T v) {
  return Result<T>{std::move(v), std::nullopt};
}

// Time limits of network steps (the -t option and its multiples).
using Duration = std::chrono::nanoseconds;

inline constexpr const char* kVersion = "0.1.2";

}  // namespace tessaro
