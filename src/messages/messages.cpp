#include "messages/messages.h"

#include <string_view>
#include <unordered_map>

#include "build_settings.h"

namespace tessaro {

namespace {

struct Entry {
  const char* key;
  const char* en;
  const char* it;
};

const Entry kTable[] = {
#include "messages/table.inc"
};

const std::unordered_map<std::string_view, const Entry*>& index() {
  static const auto* m = [] {
    auto* m = new std::unordered_map<std::string_view, const Entry*>();
    for (const Entry& e : kTable) m->emplace(e.key, &e);
    return m;
  }();
  return *m;
}

std::string format(std::string_view text, const std::vector<Arg>& args) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] != '%' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    char verb = text[++i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (verb != 's' && verb != 'd') {
      out += '%';
      out += verb;
      continue;
    }
    if (next >= args.size()) {
      out += verb == 's' ? "%!s(MISSING)" : "%!d(MISSING)";
      continue;
    }
    const Arg& a = args[next++];
    if (auto* s = std::get_if<std::string>(&a))
      out += *s;
    else
      out += std::to_string(std::get<int64_t>(a));
  }
  return out;
}

}  // namespace

std::string tr(const std::string& lang, const std::string& key, const std::vector<Arg>& args) {
  auto it = index().find(key);
  if (it == index().end()) return key;
  std::string_view text = lang == "it" ? it->second->it : it->second->en;
  if (args.empty()) return std::string(text);
  return format(text, args);
}

bool hasMessage(const std::string& key) { return index().count(key) != 0; }

std::vector<std::string> messageKeys() {
  std::vector<std::string> keys;
  for (const Entry& e : kTable) keys.push_back(e.key);
  return keys;
}

}  // namespace tessaro
