#include "support/gate_examples.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace testgate {

std::vector<std::string> examplesIn(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    size_t at = line.find_first_not_of(' ');
    if (at == std::string::npos || line.compare(at, 8, "tessaro ") != 0) continue;
    if (line.find("-require") != std::string::npos) out.push_back(line.substr(at));
  }
  return out;
}

std::vector<std::string> spellings() {
  return {
      "tessaro -offline -require android:7.1.1,ios:12,linux:12 cert.pem",
      "tessaro -offline -require \"android:7.1.1,ios:12,windows,linux\" -fail-on bad cert.pem",
      "tessaro -offline -require \"android>=7.1.1,ios>=12,routeros>=7.19\" cert.pem",
      "tessaro -offline -require android=7.1.1,linux=current cert.pem",
  };
}

std::vector<std::string> requireItems(const std::string& line) {
  size_t at = line.find("-require ") + 9;
  std::string list = line.substr(at, line.find(' ', at) - at);
  list.erase(std::remove(list.begin(), list.end(), '"'), list.end());
  std::vector<std::string> items;
  std::istringstream in(list);
  for (std::string item; std::getline(in, item, ',');) items.push_back(item);
  return items;
}

std::string jsonItem(const std::string& item) {
  std::string escaped;
  for (char c : item) escaped += c == '>' ? std::string("\\u003e") : std::string(1, c);
  return "\"item\": \"" + escaped + "\"";
}

std::vector<std::string> strayFiles(const std::string& dir, const std::vector<std::string>& kept) {
  std::vector<std::string> stray;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (std::find(kept.begin(), kept.end(), name) == kept.end()) stray.push_back(name);
  }
  return stray;
}

}  // namespace testgate
