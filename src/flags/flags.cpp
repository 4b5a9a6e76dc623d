#include "flags/flags.h"

#include <cmath>
#include <limits>

#include "common/utf8.h"

namespace tessaro::flags {

Result<int64_t> parseDuration(const std::string& in) {
  // [-+]?([0-9]*(\.[0-9]*)?[a-z]+)+ with the units of the time package.
  auto bad = [&] { return failure<int64_t>("time: invalid duration " + quote(in)); };
  std::string s = in;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s = s.substr(1);
  }
  if (s == "0") return Result<int64_t>{0, std::nullopt};
  if (s.empty()) return bad();
  long double total = 0;
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    long double v = 0;
    while (i < s.size() && isdigit((unsigned char)s[i])) v = v * 10 + (s[i++] - '0');
    bool pre = i > start;
    bool post = false;
    if (i < s.size() && s[i] == '.') {
      i++;
      long double scale = 0.1L;
      size_t fs = i;
      while (i < s.size() && isdigit((unsigned char)s[i])) {
        v += (s[i++] - '0') * scale;
        scale /= 10;
      }
      post = i > fs;
    }
    if (!pre && !post) return bad();
    size_t us = i;
    while (i < s.size() && s[i] != '.' && !isdigit((unsigned char)s[i])) i++;
    std::string unit = s.substr(us, i - us);
    long double mult;
    if (unit == "ns") mult = 1;
    else if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") mult = 1e3L;
    else if (unit == "ms") mult = 1e6L;
    else if (unit == "s") mult = 1e9L;
    else if (unit == "m") mult = 60e9L;
    else if (unit == "h") mult = 3600e9L;
    else if (unit.empty()) return failure<int64_t>("time: missing unit in duration " + quote(in));
    else return failure<int64_t>("time: unknown unit " + quote(unit) + " in duration " + quote(in));
    total += v * mult;
    if (total > (long double)std::numeric_limits<int64_t>::max()) return bad();
  }
  int64_t ns = (int64_t)std::floor(total + 0.0L);
  return Result<int64_t>{neg ? -ns : ns, std::nullopt};
}

std::string quote(const std::string& s) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    if (c < 0x80) {
      i++;
      switch (c) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\a': out += "\\a"; continue;
        case '\b': out += "\\b"; continue;
        case '\f': out += "\\f"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        case '\v': out += "\\v"; continue;
      }
      if (c < 0x20 || c == 0x7F) {
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 15];
      } else {
        out += (char)c;
      }
      continue;
    }
    // Bytes that do not form one UTF-8 sequence are written as \x.
    uint32_t cp = 0;
    size_t n = utf8::sequence(s, i, &cp);
    bool ok = n > 0;
    if (!ok) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
      i++;
      continue;
    }
    bool printable = !(cp < 0xA0 || cp == 0xAD || (cp >= 0x2028 && cp <= 0x202F) || cp == 0xFEFF ||
                       (cp >= 0xE000 && cp <= 0xF8FF) || (cp >= 0xFFF0 && cp <= 0xFFFF));
    if (printable) {
      out.append(s, i, n);
    } else {
      char buf[16];
      snprintf(buf, sizeof buf, cp > 0xFFFF ? "\\U%08x" : "\\u%04x", cp);
      out += buf;
    }
    i += n;
  }
  return out + "\"";
}

void FlagSet::text(const std::string& name, std::string* target, const std::string& help) {
  flags_.push_back({name, help, Kind::Text, target, nullptr});
}
void FlagSet::boolean(const std::string& name, bool* target, const std::string& help) {
  flags_.push_back({name, help, Kind::Bool, target, nullptr});
}
void FlagSet::duration(const std::string& name, Duration* target, const std::string& help, DurationCheck check) {
  flags_.push_back({name, help, Kind::Duration, target, std::move(check)});
}

void FlagSet::integer(const std::string& name, int64_t* target, const std::string& help) {
  flags_.push_back({name, help, Kind::Int, target, nullptr});
}

const FlagSet::Flag* FlagSet::find(const std::string& name) const {
  for (auto& f : flags_)
    if (f.name == name) return &f;
  return nullptr;
}

namespace {
std::optional<int64_t> parseInt(const std::string& v) {
  size_t i = v.size() > 1 && (v[0] == '+' || v[0] == '-') ? 1 : 0;
  if (i == v.size()) return std::nullopt;
  int64_t n = 0;
  for (; i < v.size(); i++) {
    if (v[i] < '0' || v[i] > '9' || n > (INT64_MAX - 9) / 10) return std::nullopt;
    n = n * 10 + (v[i] - '0');
  }
  return v[0] == '-' ? -n : n;
}

std::optional<bool> parseBool(const std::string& v) {
  if (v == "1" || v == "t" || v == "T" || v == "TRUE" || v == "true" || v == "True") return true;
  if (v == "0" || v == "f" || v == "F" || v == "FALSE" || v == "false" || v == "False") return false;
  return std::nullopt;
}
}  // namespace

FlagSet::Parsed FlagSet::parse(const std::vector<std::string>& args) const {
  Parsed p;
  auto fail = [&](std::string msg) {
    p.outcome = Outcome::Error;
    p.message = std::move(msg);
    return p;
  };
  size_t i = 0;
  for (; i < args.size(); i++) {
    const std::string& s = args[i];
    // Windows users ask for help with /?, as every system command takes it.
    if (s == "/?") {
      p.outcome = Outcome::Help;
      return p;
    }
    if (s.size() < 2 || s[0] != '-') break;
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {  // "--" ends the options
        i++;
        break;
      }
    }
    std::string name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + s);
    std::string value;
    bool hasValue = false;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    const Flag* f = find(name);
    if (!f) {
      if (name == "help" || name == "h" || name == "?") {
        p.outcome = Outcome::Help;
        return p;
      }
      return fail("flag provided but not defined: -" + name);
    }
    p.given.push_back(name);
    if (f->kind == Kind::Bool) {
      bool v = true;
      if (hasValue) {
        auto b = parseBool(value);
        if (!b) return fail("invalid boolean value " + quote(value) + " for -" + name + ": parse error");
        v = *b;
      }
      *(bool*)f->target = v;
      continue;
    }
    if (!hasValue) {
      if (i + 1 >= args.size()) return fail("flag needs an argument: -" + name);
      value = args[++i];
    }
    if (f->kind == Kind::Text) {
      *(std::string*)f->target = value;
    } else if (f->kind == Kind::Int) {
      auto n = parseInt(value);
      if (!n) return fail("invalid value " + quote(value) + " for flag -" + name + ": parse error");
      *(int64_t*)f->target = *n;
    } else {
      auto d = parseDuration(value);
      if (!d.ok()) return fail("invalid value " + quote(value) + " for flag -" + name + ": parse error");
      if (f->check)
        if (std::string why = f->check(Duration(d.value)); !why.empty())
          return fail("invalid value " + quote(value) + " for flag -" + name + ": " + why);
      *(Duration*)f->target = Duration(d.value);
    }
  }
  p.positional.assign(args.begin() + (long)i, args.end());
  return p;
}

}  // namespace tessaro::flags
