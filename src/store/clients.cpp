#include "store/clients.h"

#include <simdjson.h>

namespace tessaro {

namespace {

using simdjson::dom::element;

std::optional<std::string> text(element e) {
  std::string_view v;
  if (e.get_string().get(v)) return std::nullopt;
  return std::string(v);
}

std::optional<bool> flag(element e) {
  bool v;
  if (e.get_bool().get(v)) return std::nullopt;
  return v;
}

// A list of names; one element that is not a string spoils the whole list.
std::optional<std::vector<std::string>> names(element e) {
  simdjson::dom::array a;
  if (e.get_array().get(a)) return std::nullopt;
  std::vector<std::string> out;
  for (element item : a) {
    auto s = text(item);
    if (!s) return std::nullopt;
    out.push_back(std::move(*s));
  }
  return out;
}

// Field names a source marks as partial: "what" lists fields separated by
// commas, each optionally followed by a remark in parentheses.
void readPartial(element sources, std::vector<std::string>& out) {
  simdjson::dom::array a;
  if (sources.get_array().get(a)) return;
  for (element src : a) {
    auto what = text(src["what"]);
    if (!what) continue;
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i <= what->size(); i++) {
      char c = i < what->size() ? (*what)[i] : ',';
      if (c == '(') depth++;
      if (c == ')' && depth > 0) depth--;
      if (c != ',' || depth > 0) continue;
      std::string part = what->substr(start, i - start);
      start = i + 1;
      size_t b = part.find_first_not_of(' ');
      if (b == std::string::npos || part.find("(partial)") == std::string::npos) continue;
      out.push_back(part.substr(b, part.find_first_of(" (", b) - b));
    }
  }
}

}  // namespace

bool ClientRow::partial(const std::string& field) const {
  for (const auto& f : Partial)
    if (f == field) return true;
  return false;
}

std::vector<ClientRow> decodeClients(const std::string& json) {
  std::vector<ClientRow> rows;
  simdjson::dom::parser parser;
  element doc;
  simdjson::dom::array list;
  if (parser.parse(json.data(), json.size()).get(doc) || doc["clients"].get_array().get(list)) return rows;
  for (element item : list) {
    simdjson::dom::object o;
    if (item.get_object().get(o)) continue;
    ClientRow r;
    for (auto field : o) {
      std::string_view k = field.key;
      element v = field.value;
      if (k == "family") r.Family = text(v).value_or("");
      else if (k == "version") r.Version = text(v).value_or("");
      else if (k == "min_tls") r.MinTLS = text(v);
      else if (k == "max_tls") r.MaxTLS = text(v);
      else if (k == "tls13_default") r.TLS13Default = flag(v);
      else if (k == "suites_tls12") r.Suites12 = names(v);
      else if (k == "suites_tls13") r.Suites13 = names(v);
      else if (k == "groups") r.Groups = names(v);
      else if (k == "ffdhe") r.FFDHE = flag(v);
      else if (k == "sigalgs") r.Sigalgs = names(v);
      else if (k == "sources") readPartial(v, r.Partial);
    }
    if (!r.Family.empty() && !r.Version.empty()) rows.push_back(std::move(r));
  }
  return rows;
}

}  // namespace tessaro
