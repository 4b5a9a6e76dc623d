// Small text helpers shared by every module. Case changes are ASCII only:
// protocol names, hex and keywords, never the user's prose.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessaro::strings {

std::string join(const std::vector<std::string>& parts, std::string_view sep);
// The parts between each `sep`, empty ones kept: "a,,b" gives "a", "", "b".
std::vector<std::string> split(std::string_view s, char sep);

// Without the ASCII white space (space, \t, \r, \n, \v, \f) at both ends.
std::string_view trimView(std::string_view s);
std::string trim(std::string_view s);
// Without spaces and tabs at both ends only: line-based formats keep a \r.
std::string trimBlanks(std::string_view s);

std::string lower(std::string_view s);
std::string upper(std::string_view s);

bool endsWith(std::string_view s, std::string_view suffix);

// A system error message as the rest of a message continues it: the first
// letter lower-cased unless it starts an acronym ("Connection refused" ->
// "connection refused", "WSAECONNREFUSED" stays).
std::string lowerInitial(std::string s);

}  // namespace tessaro::strings
