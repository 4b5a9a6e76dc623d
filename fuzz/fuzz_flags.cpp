// Arbitrary argument vectors (NUL-separated) through an option set shaped
// like the program's, and every piece through the duration reader, the
// target classification and the -require reader.
#include <cstdlib>

#include "analysis/require.h"
#include "flags/flags.h"
#include "main/classify.h"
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
    for (PathKind k : {PathKind::None, PathKind::Folder}) {
      Target t = classifyTarget(a, k);
      if (t.kind == Target::Kind::Server) {
        // What reaches the resolver: a host, and a port from 1 to 65535 in plain decimal.
        if (t.host.empty() || t.port.empty() || t.port.size() > 5 || t.port[0] == '0') abort();
        for (char c : t.port)
          if (c < '0' || c > '9') abort();
        if (std::atoi(t.port.c_str()) > 65535) abort();
      } else if (t.kind == Target::Kind::Error && (t.error.empty() || (t.status != 1 && t.status != 2))) {
        abort();
      }
    }
    auto req = parseRequire(a);
    if (req.ok() && req.value.empty()) abort();
  }
  return 0;
}
