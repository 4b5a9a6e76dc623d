#include <regex>

#include "store/families.h"
#include "store/store.h"

namespace tessaro {

namespace {

// A current list comes after every numbered release of its family.
constexpr int64_t kAfterReleases = INT64_MAX;

std::string firstMatch(const std::string& text, const std::regex& pattern, const std::string& format) {
  std::smatch m;
  return std::regex_search(text, m, pattern) ? m.format(format) : "";
}

}  // namespace

std::string listRelease(const std::string& note, const std::string& source) {
  static const std::regex nss(R"(NSS_(\d+)_(\d+)(?:_(\d+))?_RTM)");
  static const std::regex builtins(R"((?:nssckbi|builtins version) (\d+\.\d+))");
  std::string text = note + "\n" + source;
  std::string version = firstMatch(text, nss, "NSS $1.$2");
  if (std::string patch = firstMatch(text, nss, "$3"); !version.empty() && !patch.empty()) version += "." + patch;
  std::string list = firstMatch(text, builtins, "builtins $1");
  if (!version.empty() && !list.empty()) return version + ", " + list;
  return version.empty() ? list : version;
}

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

std::pair<std::string, std::vector<int64_t>> storeLabel(const std::string& family, const std::string& version,
                                                        const std::string& release) {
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
  if (family == "linux") {
    if (isCurrentList(family, version))
      return {"Mozilla's list" + (release.empty() ? "" : " (" + release + ")"), {kAfterReleases}};
    const std::string prefix = familyFacts(family)->releasePrefix;
    if (version.rfind(prefix, 0) == 0) return {"Debian " + strip(version, prefix), nums(version)};
    return {"Linux " + version, nums(version)};
  }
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
