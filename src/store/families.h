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
  // Numbered releases beside one current list (Linux: each Debian release's
  // ca-certificates beside Mozilla's newest list): the store version of that
  // list, which sorts after the releases and is named, never ordered.
  const char* currentList = nullptr;
  // How the store versions of the releases begin ("debian-12"); -require
  // also takes the number alone.
  const char* releasePrefix = nullptr;
  // The message key of the current list's name in the family summary.
  const char* currentListName = nullptr;
};

// In display order: android, apple, windows, linux, routeros, own.
std::span<const FamilyFacts> families();
const FamilyFacts* familyFacts(const std::string& family);
// The position in `families()`; unknown families 0.
int familyRank(const std::string& family);
bool downloadsIntermediates(const std::string& family);
bool ownSection(const std::string& family);
// Whether the store version is the family's current list beside releases.
bool isCurrentList(const std::string& family, const std::string& version);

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
