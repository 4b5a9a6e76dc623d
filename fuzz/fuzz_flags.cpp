// Arbitrary argument vectors (NUL-separated) through an option set shaped
// like the program's, and every piece through the duration reader.
#include <cstdlib>

#include "flags/flags.h"
#include "input.h"

using namespace tessaro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto args = fuzzinput::splitNul(data, size);
  std::string key, fix, lang, report;
  bool json = false, r = false, offline = false;
  Duration timeout = std::chrono::seconds(5);
  flags::FlagSet fs;
  fs.text("key", &key, "key");
  fs.text("fix", &fix, "fix");
  fs.text("lang", &lang, "lang");
  fs.text("report", &report, "report");
  fs.boolean("json", &json, "json");
  fs.boolean("r", &r, "r");
  fs.boolean("offline", &offline, "offline");
  fs.duration("t", &timeout, "timeout");
  auto parsed = fs.parse(args);
  if (parsed.positional.size() > args.size()) abort();
  if (parsed.outcome == flags::FlagSet::Outcome::Error && parsed.message.empty()) abort();
  for (const auto& a : args) {
    (void)flags::quote(a);
    auto d = flags::parseDuration(a);
    (void)d;
  }
  return 0;
}
