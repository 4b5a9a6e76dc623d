// A small HTML template engine that escapes every inserted value for the
// place it lands in: element text, a quoted attribute, a URL attribute, or a
// style element. The place is worked out once, when the template is parsed;
// a value in a place the engine cannot make safe (a script, an event handler,
// a style attribute, an unquoted attribute, a tag or attribute name) is a
// parse error, so a template that parses can only produce inert values.
//
// Syntax: {{.Field}}, {{$.Field}} (from the top record), {{.}} (the current
// item), {{func .Field}}, {{if .X}}..{{else}}..{{end}}, {{range .X}}..{{end}}.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace tessaro::tmpl {

class Value {
 public:
  enum class Kind { Text, Bool, List, Record };
  // Text that a caller vouches for in one place: a style sheet, or a URL
  // that may keep a scheme the URL filter would refuse.
  enum class Trust { None, StyleSheet, URL };

  Value() = default;
  Value(std::string s) : text_(std::move(s)) {}
  Value(const char* s) : text_(s) {}
  static Value boolean(bool b);
  static Value list();
  static Value record();
  static Value trusted(std::string s, Trust t);

  Kind kind() const { return kind_; }
  Trust trust() const { return trust_; }
  const std::string& text() const { return text_; }
  bool flag() const { return flag_; }
  const std::vector<Value>& items() const { return items_; }

  Value& push(Value v);
  Value& set(const std::string& key, Value v);
  const Value* field(const std::string& key) const;
  // Non-empty text, true, a non-empty list, any record.
  bool truthy() const;

 private:
  Kind kind_ = Kind::Text;
  Trust trust_ = Trust::None;
  std::string text_;
  bool flag_ = false;
  std::vector<Value> items_;
  std::vector<std::pair<std::string, Value>> fields_;
};

using Func = std::function<Value(const Value&)>;

class Template {
 public:
  static Result<Template> parse(std::string_view text, std::map<std::string, Func> funcs);
  Result<std::string> execute(const Value& data) const;

  struct Node;

 private:
  std::shared_ptr<const std::vector<Node>> nodes_;
  std::shared_ptr<const std::map<std::string, Func>> funcs_;
};

// The escapers, one per place.
std::string escapeHTML(std::string_view s);  // element text and quoted attributes
// http, https, mailto and relative addresses, normalised and attribute-escaped;
// anything else becomes "#ZgotmplZ".
std::string filterURL(std::string_view s);
inline constexpr const char* kUnsafe = "ZgotmplZ";

}  // namespace tessaro::tmpl
