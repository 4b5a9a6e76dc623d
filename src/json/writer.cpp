#include "json/writer.h"

#include "common/utf8.h"

namespace tessaro::json {

Value Value::boolean(bool b) {
  Value v;
  v.kind_ = Kind::Bool;
  v.b_ = b;
  return v;
}
Value Value::integer(int64_t i) {
  Value v;
  v.kind_ = Kind::Int;
  v.i_ = i;
  return v;
}
Value Value::string(std::string s) {
  Value v;
  v.kind_ = Kind::String;
  v.s_ = std::move(s);
  return v;
}
Value Value::array() {
  Value v;
  v.kind_ = Kind::Array;
  return v;
}
Value Value::object() {
  Value v;
  v.kind_ = Kind::Object;
  return v;
}
Value Value::strings(const std::vector<std::string>& list) {
  if (list.empty()) return Value();
  Value v = array();
  for (auto& s : list) v.push(string(s));
  return v;
}
Value Value::counts(const std::map<std::string, int64_t>& m) {
  Value v = object();
  for (auto& [k, n] : m) v.set(k, integer(n));  // std::map orders by bytes
  return v;
}
Value& Value::push(Value v) {
  items_.push_back(std::move(v));
  return *this;
}
Value& Value::set(const std::string& key, Value v) {
  fields_.emplace_back(key, std::move(v));
  return *this;
}
Value& Value::setOmitEmpty(const std::string& key, const std::string& s) {
  if (!s.empty()) set(key, string(s));
  return *this;
}

std::string quote(const std::string& s) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<': out += "\\u003c"; break;
        case '>': out += "\\u003e"; break;
        case '&': out += "\\u0026"; break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
          } else {
            out += (char)c;
          }
      }
      i++;
      continue;
    }
    size_t n = utf8::sequence(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      i++;
      continue;
    }
    if (n == 3 && c == 0xE2 && (unsigned char)s[i + 1] == 0x80 &&
        ((unsigned char)s[i + 2] == 0xA8 || (unsigned char)s[i + 2] == 0xA9)) {
      out += (unsigned char)s[i + 2] == 0xA8 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s, i, n);
    }
    i += n;
  }
  out += "\"";
  return out;
}

void Value::write(std::string& out, int depth) const {
  auto indent = [&](int d) { out.append(2 * d, ' '); };
  switch (kind_) {
    case Kind::Null: out += "null"; break;
    case Kind::Bool: out += b_ ? "true" : "false"; break;
    case Kind::Int: out += std::to_string(i_); break;
    case Kind::String: out += quote(s_); break;
    case Kind::Array:
      if (items_.empty()) {
        out += "[]";
        break;
      }
      out += "[\n";
      for (size_t i = 0; i < items_.size(); i++) {
        indent(depth + 1);
        items_[i].write(out, depth + 1);
        out += i + 1 < items_.size() ? ",\n" : "\n";
      }
      indent(depth);
      out += "]";
      break;
    case Kind::Object:
      if (fields_.empty()) {
        out += "{}";
        break;
      }
      out += "{\n";
      for (size_t i = 0; i < fields_.size(); i++) {
        indent(depth + 1);
        out += quote(fields_[i].first);
        out += ": ";
        fields_[i].second.write(out, depth + 1);
        out += i + 1 < fields_.size() ? ",\n" : "\n";
      }
      indent(depth);
      out += "}";
      break;
  }
}

void Value::writeLine(std::string& out) const {
  if (kind_ == Kind::Array) {
    out += "[";
    for (size_t i = 0; i < items_.size(); i++) {
      if (i) out += ", ";
      items_[i].writeLine(out);
    }
    out += "]";
  } else if (kind_ == Kind::Object) {
    out += "{";
    for (size_t i = 0; i < fields_.size(); i++) {
      if (i) out += ", ";
      out += quote(fields_[i].first);
      out += ": ";
      fields_[i].second.writeLine(out);
    }
    out += "}";
  } else {
    write(out, 0);
  }
}

std::string Value::line() const {
  std::string out;
  writeLine(out);
  return out;
}

std::string Value::dump() const {
  std::string out;
  write(out, 0);
  return out;
}

}  // namespace tessaro::json
