// Command-line flags with the syntax users know from Go programs: one or two
// dashes, values after "=" or as the next argument, switches only with "=",
// parsing stops at the first positional argument or after "--".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/result.h"

namespace tessaro::flags {

// Parses a duration such as "1m30s", "1.5s", "-2h", "0". Fails on anything else.
Result<int64_t> parseDuration(const std::string& s);  // nanoseconds
// Double-quoted form with Go's escapes (strconv.Quote).
std::string quote(const std::string& s);

class FlagSet {
 public:
  void text(const std::string& name, std::string* target, const std::string& help);
  void boolean(const std::string& name, bool* target, const std::string& help);
  // A value the option cannot take: the reason, or empty when it is good.
  using DurationCheck = std::function<std::string(Duration)>;
  // `check`, when given, turns a duration that parses but cannot be used
  // into the parser's "invalid value" line.
  void duration(const std::string& name, Duration* target, const std::string& help, DurationCheck check = nullptr);
  // A decimal integer, optionally signed.
  void integer(const std::string& name, int64_t* target, const std::string& help);

  enum class Outcome { Ok, Help, Error };
  struct Parsed {
    Outcome outcome = Outcome::Ok;
    std::string message;  // the parser's line for Outcome::Error
    std::vector<std::string> positional;
    std::vector<std::string> given;  // the options set, by the names written, in order
  };
  Parsed parse(const std::vector<std::string>& args) const;

 private:
  enum class Kind { Text, Bool, Duration, Int };
  struct Flag {
    std::string name, help;
    Kind kind;
    void* target;
    DurationCheck check;
  };
  const Flag* find(const std::string& name) const;
  std::vector<Flag> flags_;
};

}  // namespace tessaro::flags
