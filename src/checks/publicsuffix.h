// The Public Suffix List's ICANN section, embedded at build time.
#pragma once

#include <string>

namespace tessaro {

// True when `domain` (lower case, no final dot) is itself a public suffix
// by the list's algorithm (publicsuffix.org/list: the longest matching rule,
// "!" exceptions first, "*" as the rule for a name no rule names).
bool isPublicSuffix(const std::string& domain);

}  // namespace tessaro
