// Errors are values: an empty Error means success. Nothing is thrown across modules.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace tessaro {

using Error = std::optional<std::string>;

// What a caller may decide by when a step fails; the text says the rest.
enum class ErrorKind { Failed, TimedOut };

template <class T>
struct Result {
  T value{};
  Error error;
  ErrorKind kind = ErrorKind::Failed;  // with an error
  bool ok() const { return !error; }
  bool timedOut() const { return error && kind == ErrorKind::TimedOut; }
};

// The value of a step that gives nothing back.
struct Done {};

template <class T>
Result<T> failure(std::string text, ErrorKind kind = ErrorKind::Failed) {
  Result<T> r;
  r.error = std::move(text);
  r.kind = kind;
  return r;
}

// A failure of another step passed on in other words: its kind stays.
template <class T, class U>
Result<T> failure(const Result<U>& why, std::string text) {
  return failure<T>(std::move(text), why.kind);
}

template <class T>
Result<T> success(T v) {
  return Result<T>{std::move(v), std::nullopt};
}

// Time limits of network steps (the -t option and its multiples).
using Duration = std::chrono::nanoseconds;

inline constexpr const char* kVersion = "0.1.2";

}  // namespace tessaro
