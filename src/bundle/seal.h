// The cached prepared form of a bundle carries a keyed digest (HMAC-SHA256)
// whose key only the user can read: another local user who gets a file into
// the cache folder cannot make a prepared form that the program takes.
#pragma once

#include <string>
#include <string_view>

namespace tessaro::seal {

constexpr size_t kKeySize = 32;

// A new random key; empty when the random source fails.
std::string newKey();
// The digest of `image` under `key`, as 64 lower-case hexadecimal digits.
std::string tagOf(const std::string& key, std::string_view image);
// `tag` (white space around it ignored) is the digest of `image`, compared
// in constant time.
bool tagHolds(const std::string& key, std::string_view image, std::string_view tag);

}  // namespace tessaro::seal
