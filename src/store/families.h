// What the program knows about each family of stores, in one place: adding
// a family or an Apple version starts here.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tessaro {

struct FamilyFacts {
  const char* name;     // a store file's "os"
  const char* display;  // the family summary's name
  // Its clients download a missing intermediate themselves (AIA), so the
  // online verdict is the real one, and a captive portal that blocks the
  // download loses them.
  bool downloadsIntermediates;
  // One current list, no versions: a -require version would name nothing.
  bool oneList = false;
  // The reports show its versions in a section of their own (the RouterOS
  // grid), and the report's headline does not wait for it.
  bool ownSection = false;
  // Names -require also takes, each for a part of the family's versions.
  std::span<const char* const> parts = {};
};

// In display order: android, apple, windows, linux, routeros, own.
std::span<const FamilyFacts> families();
const FamilyFacts* familyFacts(const std::string& family);
// The position in `families()`; unknown families 0.
int familyRank(const std::string& family);
bool downloadsIntermediates(const std::string& family);
bool ownSection(const std::string& family);

// Apple stores of macOS versions without an iOS of the same data: the label,
// and the iOS major release they stand beside.
struct MacOnlyVersion {
  const char* version;  // the store file's version
  const char* label;
  int64_t iosMajor;
};
std::span<const MacOnlyVersion> macOnlyVersions();

// The RouterOS release that has no certificate store of its own: roots are
// imported by hand there.
inline constexpr const char* kRouterOSWithoutStore = "7.18";

}  // namespace tessaro
