#include "store/families.h"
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

std::pair<std::string, std::vector<int64_t>> storeLabel(const std::string& family, const std::string& version) {
  auto strip = [](const std::string& s, const std::string& prefix) {
    return s.rfind(prefix, 0) == 0 ? s.substr(prefix.size()) : s;
  };
  if (family == "apple") {
    for (auto& m : macOnlyVersions())
      if (version == m.version) return {m.label, {m.iosMajor, 0, 1}};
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
