// Our own JSON writer: keys keep the order they were added in, two-space
// indentation, and the escaping of the record format (<, >, & as \u003c,
// \u003e, \u0026; U+2028/U+2029 escaped; invalid UTF-8 as U+FFFD).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tessaro::json {

class Value {
 public:
  enum class Kind { Null, Bool, Int, String, Array, Object };

  Value() = default;  // null
  static Value null() { return Value(); }
  static Value boolean(bool b);
  static Value integer(int64_t i);
  static Value string(std::string s);
  static Value array();
  static Value object();
  // A list of strings; null when the list is empty (a list nothing was put into).
  static Value strings(const std::vector<std::string>& list);
  // An object of text to integer, keys in ascending byte order; {} when empty.
  static Value counts(const std::map<std::string, int64_t>& m);

  Kind kind() const { return kind_; }
  // Appends to an array.
  Value& push(Value v);
  // Adds a key to an object (in call order).
  Value& set(const std::string& key, Value v);
  // Adds a string key unless the text is empty.
  Value& setOmitEmpty(const std::string& key, const std::string& s);

  // Indented form: every value on its own line, two spaces per level, no final line end.
  std::string dump() const;
  // The same on one line, for JSON Lines: ", " between items, ": " after keys.
  std::string line() const;

 private:
  void write(std::string& out, int depth) const;
  void writeLine(std::string& out) const;
  Kind kind_ = Kind::Null;
  bool b_ = false;
  int64_t i_ = 0;
  std::string s_;
  std::vector<Value> items_;
  std::vector<std::pair<std::string, Value>> fields_;
};

// A JSON string literal with the escaping above.
std::string quote(const std::string& s);

}  // namespace tessaro::json
