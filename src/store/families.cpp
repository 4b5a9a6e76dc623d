#include "store/families.h"

namespace tessaro {

namespace {

constexpr const char* kAppleParts[] = {"ios", "macos"};

constexpr FamilyFacts kFamilies[] = {
    {.name = "android", .display = "Android", .downloadsIntermediates = false},
    {.name = "apple", .display = "iOS / macOS", .downloadsIntermediates = true, .parts = kAppleParts},
    {.name = "windows", .display = "Windows", .downloadsIntermediates = true, .oneList = true},
    {.name = "linux",
     .display = "Linux",
     .downloadsIntermediates = false,
     .currentList = "current",
     .releasePrefix = "debian-",
     .currentListName = "fam_mozilla_list"},
    {.name = "routeros", .display = "RouterOS", .downloadsIntermediates = false, .ownSection = true},
    {.name = "own", .display = "Own roots", .downloadsIntermediates = false, .oneList = true},
};

constexpr MacOnlyVersion kMacOnly[] = {
    {"osx-mavericks", "OS X 10.9", 7},   {"osx-yosemite", "OS X 10.10", 8},        {"osx-el-capitan", "OS X 10.11", 9},
    {"macos-sierra", "macOS 10.12", 10}, {"macos-high-sierra", "macOS 10.13", 11},
};

}  // namespace

std::span<const FamilyFacts> families() { return kFamilies; }

const FamilyFacts* familyFacts(const std::string& family) {
  for (const auto& f : kFamilies)
    if (family == f.name) return &f;
  return nullptr;
}

int familyRank(const std::string& family) {
  const FamilyFacts* f = familyFacts(family);
  return f ? int(f - kFamilies) : 0;
}

bool downloadsIntermediates(const std::string& family) {
  const FamilyFacts* f = familyFacts(family);
  return f && f->downloadsIntermediates;
}

bool ownSection(const std::string& family) {
  const FamilyFacts* f = familyFacts(family);
  return f && f->ownSection;
}

bool isCurrentList(const std::string& family, const std::string& version) {
  const FamilyFacts* f = familyFacts(family);
  return f && f->currentList && version == f->currentList;
}

std::span<const MacOnlyVersion> macOnlyVersions() { return kMacOnly; }

}  // namespace tessaro
