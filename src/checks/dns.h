// A small DNS message codec (RFC 1035): one query builder and a reply reader
// that walks the answer section. Written here rather than taken from the C
// library because the main platform (Windows) has no res_mkquery/ns_initparse
// and because every read must stay bounded on hostile replies: names are
// limited to 255 bytes and 10 compression pointers, and no label or record
// may run past the packet.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "x509/certificate.h"

namespace tessaro::dns {

inline constexpr uint16_t kTypeCNAME = 5;
inline constexpr uint16_t kTypeOPT = 41;
inline constexpr uint16_t kTypeCAA = 257;
inline constexpr uint16_t kClassIN = 1;
// The UDP reply size the query offers (EDNS(0), RFC 6891): a CAA set of a
// few kilobytes comes in one datagram instead of a truncated one.
inline constexpr uint16_t kEDNSPayload = 4096;

enum class Rcode : uint8_t { NoError = 0, FormErr = 1, ServFail = 2, NXDomain = 3, NotImp = 4, Refused = 5 };

struct Header {
  uint16_t id = 0;
  uint16_t flags = 0;
  uint16_t questions = 0, answers = 0, authorities = 0, additionals = 0;

  bool truncated() const { return flags & 0x0200; }
  Rcode rcode() const { return Rcode(flags & 0x000F); }
};

// A standard query for one name that ends with a dot: recursion desired, one
// question and an EDNS(0) record offering kEDNSPayload bytes. Fails on an
// empty or over-long label or a name of more than 255 characters.
Result<Bytes> buildQuery(const std::string& fqdn, uint16_t type, uint16_t id);

struct Record {
  std::string name;  // dotted, with the final dot
  uint16_t type = 0, cls = 0;
  uint32_t ttl = 0;
  Bytes data;
};

// Reads a reply: the header, the questions and every announced answer. A
// reply that does not parse whole up to the end of its answers is an error:
// a record left out could be the one that forbids an authority.
struct Reply {
  Header header;
  std::vector<Record> answers;
};
Result<Reply> parseReply(ByteView msg);

// Reads one possibly compressed name starting at `off`; on success `off`
// moves past the name as it is written at that place.
Result<std::string> readName(ByteView msg, size_t& off);

// "tag value" of a CAA record's data; empty when the data is shorter than
// its two leading bytes plus the tag length.
std::optional<std::string> caaText(ByteView data);

// What one reply to a CAA query says. Only a whole, matching, successful
// reply can say "no records"; a truncated one asks for the same query over
// TCP; anything else is a failure with its reason.
enum class CAAOutcome { Records, NoRecords, Truncated, Failed };
struct CAAAnswer {
  CAAOutcome outcome = CAAOutcome::Failed;
  std::vector<std::string> records;  // "tag value", in answer order
  std::string reason;                // for Failed
};
CAAAnswer readCAAReply(ByteView msg, uint16_t id);

// Dotted-quad IPv4 address: four decimal parts of 0 to 255, no leading zeros.
bool isIPv4(const std::string& s);

// IPv4 nameserver addresses of a resolv.conf text, in order: lines of exactly
// the two fields "nameserver" and an address without a colon.
std::vector<std::string> parseResolvConf(const std::string& text);

}  // namespace tessaro::dns
