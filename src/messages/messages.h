// The two-language message catalogue. Code never builds a sentence for a
// person itself: it asks `tr` for a key's text in a language.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <variant>
#include <vector>

namespace tessaro {

// A value inserted into a text: "%s" takes a string, "%d" an integer.
using Arg = std::variant<std::string, int64_t>;

// A message key with its arguments, so a record can be rendered again in
// another language. Lives in memory only.
struct NoteKey {
  std::string key;
  std::vector<Arg> args;
};

// Text of `key` in `lang` ("it" selects Italian, anything else English) with
// the arguments inserted; an unknown key comes back unchanged, and without
// arguments the text is returned as it stands.
std::string tr(const std::string& lang, const std::string& key, const std::vector<Arg>& args = {});
inline std::string tr(const std::string& lang, const NoteKey& k) { return tr(lang, k.key, k.args); }

// True when the table holds `key`.
bool hasMessage(const std::string& key);
// Every key of the table, in table order.
std::vector<std::string> messageKeys();

// "it" when the code is exactly "it", otherwise "en".
inline std::string normaliseLang(const std::string& code) { return code == "it" ? "it" : "en"; }

}  // namespace tessaro
