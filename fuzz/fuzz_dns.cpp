// A CAA reply as the resolver sends it: the header's ID already matched, so
// the reply goes through the same reading as in queryCAA. Also the name
// reader at every offset the input names, and the resolver list reader.
#include <cstdlib>

#include "checks/dns.h"
#include "input.h"

using namespace tessaro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteView msg(data, size);
  auto reply = dns::parseReply(msg);
  if (reply.ok()) {
    if (size < 12) abort();  // a header needs twelve bytes
    if (reply.value.answers.size() > size / 11) abort();  // a record takes at least eleven
    std::vector<std::string> texts;
    for (const auto& rec : reply.value.answers) {
      if (rec.name.empty() || rec.name.size() > 256) abort();
      if (rec.type != dns::kTypeCAA) continue;
      if (auto t = dns::caaText(rec.data)) texts.push_back(std::move(*t));
    }
  }
  if (size >= 2) {
    size_t off = ((size_t)data[0] << 8 | data[1]) % size;
    size_t start = off;
    auto n = dns::readName(msg, off);
    if (n.ok() && (off <= start || off > size)) abort();
  }
  (void)dns::caaText(msg);
  std::string text((const char*)data, size);
  (void)dns::parseResolvConf(text);
  (void)dns::isIPv4(text);
  auto q = dns::buildQuery(text, dns::kTypeCAA, 1234);
  if (q.ok()) {
    auto back = dns::parseReply(q.value);
    if (!back.ok() || back.value.header.id != 1234 || back.value.header.questions != 1) abort();
  }
  return 0;
}
