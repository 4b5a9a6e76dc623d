// A CAA reply as the resolver sends it: the same reading as in queryCAA,
// with the property that a reply which is not whole and successful never
// reads as "no records". Also the name reader at every offset the input
// names, and the resolver list reader.
#include <cstdlib>

#include "checks/dns.h"
#include "input.h"

using namespace tessaro;

namespace {

uint16_t idOf(ByteView msg) { return msg.size() >= 2 ? uint16_t(msg[0] << 8 | msg[1]) : 0; }

// "No records" only from a reply with a whole header, TC clear, and NOERROR or NXDOMAIN.
void checkNoRecordsIsEarned(ByteView msg) {
  auto a = dns::readCAAReply(msg, idOf(msg));
  if (a.outcome == dns::CAAOutcome::Failed && a.reason.empty()) abort();
  if (a.outcome == dns::CAAOutcome::Records && a.records.empty()) abort();
  if (a.outcome != dns::CAAOutcome::NoRecords) return;
  if (msg.size() < 12) abort();
  if (msg[2] & 0x02) abort();
  int rcode = msg[3] & 0x0F;
  if (rcode != 0 && rcode != 3) abort();
}

// A reply that holds CAA records, cut anywhere before the end of its last
// answer, never reads as "no records".
void checkCutReplies(ByteView msg) {
  auto whole = dns::parseReply(msg);
  if (!whole.ok() || dns::readCAAReply(msg, idOf(msg)).outcome != dns::CAAOutcome::Records) return;
  for (size_t cut = 0; cut < msg.size(); cut++) {
    auto a = dns::readCAAReply(msg.subspan(0, cut), idOf(msg));
    if (a.outcome == dns::CAAOutcome::NoRecords) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteView msg(data, size);
  auto reply = dns::parseReply(msg);
  if (reply.ok()) {
    if (size < 12) abort();  // a header needs twelve bytes
    if (reply.value.answers.size() > size / 11) abort();  // a record takes at least eleven
    if (reply.value.answers.size() != reply.value.header.answers) abort();  // every announced answer, or an error
    for (const auto& rec : reply.value.answers)
      if (rec.name.empty() || rec.name.size() > 256) abort();
  }
  checkNoRecordsIsEarned(msg);
  if (size <= 1024) checkCutReplies(msg);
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
