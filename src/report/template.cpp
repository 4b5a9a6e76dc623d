#include "common/strings.h"
#include "common/visible.h"
#include "report/template.h"

#include <cctype>
#include <cstring>

namespace tessaro::tmpl {

// ---------------------------------------------------------------- values

Value Value::boolean(bool b) {
  Value v;
  v.kind_ = Kind::Bool;
  v.flag_ = b;
  return v;
}

Value Value::list() {
  Value v;
  v.kind_ = Kind::List;
  return v;
}

Value Value::record() {
  Value v;
  v.kind_ = Kind::Record;
  return v;
}

Value Value::trusted(std::string s, Trust t) {
  Value v(std::move(s));
  v.trust_ = t;
  return v;
}

Value& Value::push(Value v) {
  items_.push_back(std::move(v));
  return *this;
}

Value& Value::set(const std::string& key, Value v) {
  for (auto& f : fields_)
    if (f.first == key) {
      f.second = std::move(v);
      return *this;
    }
  fields_.emplace_back(key, std::move(v));
  return *this;
}

const Value* Value::field(const std::string& key) const {
  for (auto& f : fields_)
    if (f.first == key) return &f.second;
  return nullptr;
}

bool Value::truthy() const {
  switch (kind_) {
    case Kind::Text: return !text_.empty();
    case Kind::Bool: return flag_;
    case Kind::List: return !items_.empty();
    case Kind::Record: return true;
  }
  return false;
}

// ---------------------------------------------------------------- escapers

std::string escapeHTML(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '`': out += "&#96;"; break;
      case '\0': out += "\xEF\xBF\xBD"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {

using strings::lower;

// Percent-encodes what may not stand in a URL as written, keeping reserved
// characters and existing escapes, so the address still means the same.
std::string normaliseURL(std::string_view s) {
  static const char* keep = "-._~:/?#[]@!$&'()*+,;=%";
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || (c && std::strchr(keep, c))) {
      out += (char)c;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string filterURL(std::string_view s) {
  size_t colon = s.find(':');
  if (colon != std::string_view::npos && s.substr(0, colon).find_first_of("/?#") == std::string_view::npos) {
    std::string scheme = lower(s.substr(0, colon));
    if (scheme != "http" && scheme != "https" && scheme != "mailto") return std::string("#") + kUnsafe;
  }
  return escapeHTML(normaliseURL(s));
}

// ---------------------------------------------------------------- parsing

namespace {

enum class Place { Text, Attr, URL, StyleSheet };

// Where the parser stands in the HTML of the template.
struct HtmlState {
  enum S { Text, Tag, AttrValue, RawText, Comment } s = Text;
  std::string tag;   // current tag (Tag, RawText)
  std::string attr;  // current attribute (AttrValue)
  char quote = 0;
  bool closing = false;
  bool openAngle = false;  // the text so far ends in "<" or "</": a value there could become a tag

  bool operator==(const HtmlState& o) const {
    return s == o.s && tag == o.tag && attr == o.attr && quote == o.quote && closing == o.closing;
  }

  void feed(std::string_view t) {
    size_t i = 0;

    auto isName = [](char c) { return std::isalnum((unsigned char)c) || c == '-' || c == '_' || c == ':'; };
    while (i < t.size()) {
      char c = t[i];
      switch (s) {
        case Text:
          if (c == '<' && t.substr(i, 4) == "<!--") {
            s = Comment;
            i += 4;
          } else if (c == '<' && i + 1 < t.size() &&
                     (std::isalpha((unsigned char)t[i + 1]) || t[i + 1] == '/' || t[i + 1] == '!')) {
            i++;
            closing = t[i] == '/';
            if (closing || t[i] == '!') i++;
            size_t b = i;
            while (i < t.size() && isName(t[i])) i++;
            tag = lower(t.substr(b, i - b));
            s = Tag;
          } else {
            i++;
          }
          break;
        case Tag:
          if (c == '>') {
            bool raw = !closing && (tag == "style" || tag == "script" || tag == "textarea");
            s = raw ? RawText : Text;
            if (!raw) tag.clear();
            closing = false;
            i++;
          } else if (std::isspace((unsigned char)c) || c == '/') {
            i++;
          } else {
            size_t b = i;
            while (i < t.size() && !std::isspace((unsigned char)t[i]) && t[i] != '=' && t[i] != '>' && t[i] != '/')
              i++;
            attr = lower(t.substr(b, i - b));
            size_t j = i;
            while (j < t.size() && std::isspace((unsigned char)t[j])) j++;
            if (j < t.size() && t[j] == '=') {
              j++;
              while (j < t.size() && std::isspace((unsigned char)t[j])) j++;
              if (j < t.size() && (t[j] == '"' || t[j] == '\'')) {
                quote = t[j];
                s = AttrValue;
                i = j + 1;
              } else {
                while (j < t.size() && !std::isspace((unsigned char)t[j]) && t[j] != '>') j++;
                i = j;
              }
            }
          }
          break;
        case AttrValue:
          if (c == quote) {
            s = Tag;
            attr.clear();
            quote = 0;
          }
          i++;
          break;
        case RawText: {
          std::string rest = lower(t.substr(i));
          size_t end = rest.find("</" + tag);
          if (end == std::string::npos) {
            i = t.size();
          } else {
            i += end;
            s = Text;
            tag.clear();
          }
          break;
        }
        case Comment: {
          size_t end = t.find("-->", i);
          if (end == std::string_view::npos) {
            i = t.size();
          } else {
            i = end + 3;
            s = Text;
          }
          break;
        }
      }
    }
    openAngle = s == Text && t.ends_with("<");
  }

  // The escaper for a value inserted here, or an error text.
  Result<Place> place() const {
    static const char* urlAttrs[] = {"href", "src", "action", "formaction", "cite", "poster", "background",
                                     "longdesc", "usemap", "data", "manifest", "icon", "xlink:href"};
    switch (s) {
      case Text:
        if (openAngle) return failure<Place>("value right after \"<\"");
        return {Place::Text, std::nullopt};
      case AttrValue:
        if (attr.rfind("on", 0) == 0 || attr == "style" || attr == "srcset")
          return failure<Place>("value inside the attribute " + attr);
        for (const char* u : urlAttrs)
          if (attr == u) return {Place::URL, std::nullopt};
        if (tag == "meta" && attr == "content") return failure<Place>("value inside a meta content");
        return {Place::Attr, std::nullopt};
      case RawText:
        if (tag == "style") return {Place::StyleSheet, std::nullopt};
        return failure<Place>("value inside <" + tag + ">");
      case Tag: return failure<Place>("value inside a tag, outside a quoted attribute");
      case Comment: return failure<Place>("value inside a comment");
    }
    return failure<Place>("value in an unknown place");
  }
};

struct Arg {
  bool root = false;  // $.Name
  std::string name;   // empty: the dot itself
};

struct Pipe {
  std::string func;  // empty: none
  Arg arg;
};

}  // namespace

struct Template::Node {
  enum class Type { Text, Out, If, Range } type = Type::Text;
  std::string text;
  Pipe pipe;
  Place place = Place::Text;
  std::vector<Node> body, otherwise;
};

namespace {

using Node = Template::Node;

std::string_view trimView(std::string_view s) {
  while (!s.empty() && std::isspace((unsigned char)s.front())) s.remove_prefix(1);
  while (!s.empty() && std::isspace((unsigned char)s.back())) s.remove_suffix(1);
  return s;
}

Result<Arg> parseArg(std::string_view s) {
  Arg a;
  if (s.substr(0, 2) == "$.") {
    a.root = true;
    s.remove_prefix(1);
  }
  if (s.empty() || s[0] != '.') return failure<Arg>("bad argument \"" + std::string(s) + "\"");
  a.name = std::string(s.substr(1));
  for (char c : a.name)
    if (!std::isalnum((unsigned char)c) && c != '_') return failure<Arg>("bad field \"" + std::string(s) + "\"");
  return {a, std::nullopt};
}

Result<Pipe> parsePipe(std::string_view s, const std::map<std::string, Func>& funcs) {
  Pipe p;
  size_t sp = s.find(' ');
  if (sp != std::string_view::npos) {
    p.func = std::string(s.substr(0, sp));
    if (!funcs.count(p.func)) return failure<Pipe>("function \"" + p.func + "\" not defined");
    s = trimView(s.substr(sp + 1));
  }
  auto a = parseArg(s);
  if (!a.ok()) return failure<Pipe>(*a.error);
  p.arg = a.value;
  return {p, std::nullopt};
}

struct Parser {
  std::string_view src;
  size_t pos = 0;
  const std::map<std::string, Func>& funcs;
  HtmlState html;

  // Parses up to {{else}} / {{end}} (returned in `stop`) or the end of the text.
  Error list(std::vector<Node>& out, std::string& stop) {
    for (;;) {
      size_t open = src.find("{{", pos);
      std::string_view lit = src.substr(pos, open == std::string_view::npos ? std::string_view::npos : open - pos);
      if (!lit.empty()) {
        html.feed(lit);
        out.push_back(Node{Node::Type::Text, std::string(lit), {}, Place::Text, {}, {}});
      }
      if (open == std::string_view::npos) {
        pos = src.size();
        stop.clear();
        return std::nullopt;
      }
      size_t close = src.find("}}", open + 2);
      if (close == std::string_view::npos) return "unclosed action";
      std::string_view act = trimView(src.substr(open + 2, close - open - 2));
      pos = close + 2;
      if (act == "else" || act == "end") {
        stop = std::string(act);
        return std::nullopt;
      }
      bool isIf = act.substr(0, 3) == "if ", isRange = act.substr(0, 6) == "range ";
      if (isIf || isRange) {
        Node n;
        n.type = isIf ? Node::Type::If : Node::Type::Range;
        auto p = parsePipe(trimView(act.substr(isIf ? 3 : 6)), funcs);
        if (!p.ok()) return p.error;
        n.pipe = p.value;
        HtmlState start = html;
        std::string s;
        if (Error e = list(n.body, s)) return e;
        HtmlState afterBody = html;
        if (s == "else") {
          html = start;
          if (Error e = list(n.otherwise, s)) return e;
          if (!(html == afterBody)) return "the branches of {{" + std::string(act) + "}} end in different places";
        } else if (!(afterBody == start)) {
          return "{{" + std::string(act) + "}} ends in another place than it starts";
        }
        if (s != "end") return "{{" + std::string(act) + "}} without {{end}}";
        out.push_back(std::move(n));
        continue;
      }
      auto p = parsePipe(act, funcs);
      if (!p.ok()) return p.error;
      auto where = html.place();
      if (!where.ok()) return "{{" + std::string(act) + "}}: " + *where.error;
      Node n;
      n.type = Node::Type::Out;
      n.pipe = p.value;
      n.place = where.value;
      out.push_back(std::move(n));
    }
  }
};

}  // namespace

Result<Template> Template::parse(std::string_view text, std::map<std::string, Func> funcs) {
  auto nodes = std::make_shared<std::vector<Node>>();
  Parser p{text, 0, funcs, {}};
  std::string stop;
  if (Error e = p.list(*nodes, stop)) return failure<Template>("template: " + *e);
  if (!stop.empty()) return failure<Template>("template: unexpected {{" + stop + "}}");
  if (p.html.s != HtmlState::Text) return failure<Template>("template: ends inside a tag");
  Template t;
  t.nodes_ = std::move(nodes);
  t.funcs_ = std::make_shared<const std::map<std::string, Func>>(std::move(funcs));
  return {std::move(t), std::nullopt};
}

// ---------------------------------------------------------------- execution

namespace {

struct Exec {
  const std::map<std::string, Func>& funcs;
  const Value& root;
  std::string out;

  Result<Value> eval(const Pipe& p, const Value& dot) {
    const Value* v = p.arg.root ? &root : &dot;
    if (!p.arg.name.empty()) {
      v = v->kind() == Value::Kind::Record ? v->field(p.arg.name) : nullptr;
      if (!v) return failure<Value>("template: no field " + p.arg.name);
    }
    if (p.func.empty()) return {*v, std::nullopt};
    return {funcs.at(p.func)(*v), std::nullopt};
  }

  static std::string asText(const Value& v) {
    if (v.kind() == Value::Kind::Bool) return v.flag() ? "true" : "false";
    return v.text();
  }

  static std::string escape(const Value& v, Place place) {
    std::string s = asText(v);
    switch (place) {
      // Text a reader takes at its word shows its hidden characters, as the terminal does.
      case Place::Text:
      case Place::Attr: return escapeHTML(visible(s));
      case Place::URL:
        if (v.trust() == Value::Trust::URL) return escapeHTML(s);
        return filterURL(s);
      case Place::StyleSheet: {
        // Only a vouched-for style sheet, and never one that could close its element.
        std::string l = s;
        for (char& c : l) c = (char)std::tolower((unsigned char)c);
        if (v.trust() != Value::Trust::StyleSheet || l.find("</style") != std::string::npos) return kUnsafe;
        return s;
      }
    }
    return kUnsafe;
  }

  Error run(const std::vector<Node>& nodes, const Value& dot) {
    for (const Node& n : nodes) {
      switch (n.type) {
        case Node::Type::Text: out += n.text; break;
        case Node::Type::Out: {
          auto v = eval(n.pipe, dot);
          if (!v.ok()) return v.error;
          if (v.value.kind() == Value::Kind::List || v.value.kind() == Value::Kind::Record)
            return "template: a list or record cannot be printed";
          out += escape(v.value, n.place);
          break;
        }
        case Node::Type::If: {
          auto v = eval(n.pipe, dot);
          if (!v.ok()) return v.error;
          if (Error e = run(v.value.truthy() ? n.body : n.otherwise, dot)) return e;
          break;
        }
        case Node::Type::Range: {
          auto v = eval(n.pipe, dot);
          if (!v.ok()) return v.error;
          if (v.value.kind() != Value::Kind::List) return "template: range over something that is not a list";
          if (v.value.items().empty()) {
            if (Error e = run(n.otherwise, dot)) return e;
          }
          for (const Value& item : v.value.items())
            if (Error e = run(n.body, item)) return e;
          break;
        }
      }
    }
    return std::nullopt;
  }
};

}  // namespace

Result<std::string> Template::execute(const Value& data) const {
  if (!nodes_) return failure<std::string>("template: not parsed");
  Exec x{*funcs_, data, {}};
  if (Error e = x.run(*nodes_, data)) return failure<std::string>(*e);
  return {std::move(x.out), std::nullopt};
}

}  // namespace tessaro::tmpl
