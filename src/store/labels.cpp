#include "store/store.h"

namespace tessaro {

std::vector<int64_t> nums(const std::string& text) {
  std::vector<int64_t> out;
  for (size_t i = 0; i < text.size();) {
    if (!isdigit((unsigned char)text[i])) {
      i++;
      continue;
    }
    int64_t v = 0;
    for (; i < text.size() && isdigit((unsigned char)text[i]); i++)
      if (v < INT64_MAX / 10 - 9) v = v * 10 + (text[i] - '0');  // absurdly long runs saturate
    out.push_back(v);
  }
  return out;
}

int familyRank(const std::string& family) {
  static const std::pair<const char*, int> ranks[] = {
      {"android", 0}, {"apple", 1}, {"windows", 2}, {"linux", 3}, {"routeros", 4}, {"own", 5}};
  for (auto& [f, r] : ranks)
    if (family == f) return r;
  return 0;
}

std::pair<std::string, std::vector<int64_t>> storeLabel(const std::string& family, const std::string& version) {
  auto strip = [](const std::string& s, const std::string& prefix) {
    return s.rfind(prefix, 0) == 0 ? s.substr(prefix.size()) : s;
  };
  if (family == "apple") {
    static const struct {
      const char* version;
      const char* label;
      int64_t ios;
    } macOnly[] = {
        {"osx-mavericks", "OS X 10.9", 7},       {"osx-yosemite", "OS X 10.10", 8},
        {"osx-el-capitan", "OS X 10.11", 9},     {"macos-sierra", "macOS 10.12", 10},
        {"macos-high-sierra", "macOS 10.13", 11},
    };
    for (auto& m : macOnly)
      if (version == m.version) return {m.label, {m.ios, 0, 1}};
    size_t dash = version.find('-');
    std::string first = version.substr(0, dash);
    std::string label = "iOS " + strip(first, "ios");
    if (dash != std::string::npos) label += " / macOS " + strip(version.substr(dash + 1), "macos");
    return {label, nums(first)};
  }
  if (family == "android") {
    std::string rest = strip(version, "android-");
    return {"Android " + rest, nums(rest)};
  }
  if (family == "linux") return {"Linux (Mozilla list)", {}};
  if (family == "windows") return {"Windows", {}};
  if (family == "own") return {"own roots", {}};
  if (family == "routeros") {
    std::string v = version;
    if (v.size() >= 2 && v.compare(v.size() - 2, 2, ".0") == 0) v.resize(v.size() - 2);
    return {"RouterOS " + v, nums(v)};
  }
  return {family + " " + version, {}};
}

}  // namespace tessaro
