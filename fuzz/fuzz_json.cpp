// The JSON writer on arbitrary certificate texts: what it writes must be
// JSON that a strict reader accepts, with no raw "<", ">" or "&" (the record
// is pasted into HTML), and valid UTF-8 text must come back unchanged.
#include <simdjson.h>

#include <cstdlib>
#include <string>

#include "input.h"
#include "json/writer.h"

using namespace tessaro;

namespace {

bool validUTF8(const std::string& s) { return simdjson::validate_utf8(s.data(), s.size()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::Input in(data, size);
  std::string key = "k:" + in.until(0), text = in.rest();  // never "list" or "counts"
  json::Value o = json::Value::object();
  o.set(key, json::Value::string(text));
  o.set("list", json::Value::strings({text, key}));
  o.set("counts", json::Value::counts({{text, 1}, {key, 2}}));
  std::string out = o.dump();
  if (out.find_first_of("<>&") != std::string::npos) abort();
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  if (parser.parse(simdjson::padded_string(out)).get(doc)) abort();
  std::string_view back;
  if (validUTF8(text)) {
    if (doc["list"].at(0).get(back) || back != text) abort();
  }
  return 0;
}
