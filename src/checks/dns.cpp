#include "checks/dns.h"

#include <sstream>

namespace tessaro::dns {

namespace {

constexpr size_t kMaxName = 255;
constexpr int kMaxPointers = 10;

const char* const kErrBaseLen = "insufficient data for base length type";
const char* const kErrCalcLen = "insufficient data for calculated length type";

void put16(Bytes& out, uint16_t v) {
  out.push_back((uint8_t)(v >> 8));
  out.push_back((uint8_t)v);
}

bool get16(ByteView msg, size_t& off, uint16_t& v) {
  if (off + 2 > msg.size()) return false;
  v = (uint16_t)(msg[off] << 8 | msg[off + 1]);
  off += 2;
  return true;
}

bool get32(ByteView msg, size_t& off, uint32_t& v) {
  uint16_t hi, lo;
  if (!get16(msg, off, hi) || !get16(msg, off, lo)) return false;
  v = (uint32_t)hi << 16 | lo;
  return true;
}

// Skips one question (name, type, class).
Error skipQuestion(ByteView msg, size_t& off) {
  if (auto n = readName(msg, off); !n.ok()) return n.error;
  uint16_t type, cls;
  if (!get16(msg, off, type) || !get16(msg, off, cls)) return std::string(kErrBaseLen);
  return std::nullopt;
}

Error readRecord(ByteView msg, size_t& off, Record& r) {
  auto n = readName(msg, off);
  if (!n.ok()) return n.error;
  r.name = std::move(n.value);
  uint16_t len;
  if (!get16(msg, off, r.type) || !get16(msg, off, r.cls) || !get32(msg, off, r.ttl) || !get16(msg, off, len))
    return std::string(kErrBaseLen);
  if (off + len > msg.size()) return std::string(kErrCalcLen);
  r.data.assign(msg.begin() + (ptrdiff_t)off, msg.begin() + (ptrdiff_t)(off + len));
  off += len;
  return std::nullopt;
}

// The OPT pseudo-record of EDNS(0): root owner, the UDP payload size in the
// class field, extended code, version 0 and no flags in the TTL, no options.
void putOPT(Bytes& q) {
  q.push_back(0);
  put16(q, kTypeOPT);
  put16(q, kEDNSPayload);
  put16(q, 0);
  put16(q, 0);
  put16(q, 0);
}

std::string rcodeName(Rcode c) {
  switch (c) {
    case Rcode::FormErr: return "FORMERR";
    case Rcode::ServFail: return "SERVFAIL";
    case Rcode::NotImp: return "NOTIMP";
    case Rcode::Refused: return "REFUSED";
    default: return "RCODE " + std::to_string(int(c));
  }
}

}  // namespace

Result<Bytes> buildQuery(const std::string& fqdn, uint16_t type, uint16_t id) {
  if (fqdn.size() > kMaxName) return failure<Bytes>(kErrCalcLen);
  if (fqdn.empty() || fqdn.back() != '.')
    return failure<Bytes>("Name: name is not in canonical format (it must end with a .)");
  Bytes q;
  put16(q, id);
  put16(q, 0x0100);  // recursion desired, nothing else
  put16(q, 1);       // one question
  put16(q, 0);
  put16(q, 0);
  put16(q, 1);       // the OPT record
  if (fqdn != ".") {
    size_t start = 0;
    while (start < fqdn.size()) {
      size_t dot = fqdn.find('.', start);
      size_t len = dot - start;
      if (len == 0) return failure<Bytes>("Name: zero length segment");
      if (len > 63) return failure<Bytes>("Name: segment length too long");
      q.push_back((uint8_t)len);
      q.insert(q.end(), fqdn.begin() + (ptrdiff_t)start, fqdn.begin() + (ptrdiff_t)dot);
      start = dot + 1;
    }
  }
  q.push_back(0);
  put16(q, type);
  put16(q, kClassIN);
  putOPT(q);
  return {std::move(q), std::nullopt};
}

Result<std::string> readName(ByteView msg, size_t& off) {
  std::string name;
  size_t cur = off, after = 0;
  int pointers = 0;
  for (;;) {
    if (cur >= msg.size()) return failure<std::string>(kErrBaseLen);
    uint8_t c = msg[cur++];
    if ((c & 0xC0) == 0x00) {
      if (c == 0) break;
      if (cur + c > msg.size()) return failure<std::string>(kErrCalcLen);
      name.append((const char*)msg.data() + cur, c);
      name.push_back('.');
      if (name.size() > kMaxName) return failure<std::string>(kErrCalcLen);
      cur += c;
    } else if ((c & 0xC0) == 0xC0) {
      if (cur >= msg.size()) return failure<std::string>("invalid pointer");
      uint8_t c1 = msg[cur++];
      if (pointers == 0) after = cur;
      // A chain of pointers longer than any sane name points back on itself.
      if (++pointers > kMaxPointers) return failure<std::string>("too many pointers (>10)");
      cur = (size_t)(c & 0x3F) << 8 | c1;
    } else {
      return failure<std::string>("segment prefix is reserved");
    }
  }
  if (name.empty()) name.push_back('.');
  off = pointers ? after : cur;
  return {std::move(name), std::nullopt};
}

Result<Reply> parseReply(ByteView msg) {
  Reply r;
  size_t off = 0;
  Header& h = r.header;
  if (!get16(msg, off, h.id) || !get16(msg, off, h.flags) || !get16(msg, off, h.questions) ||
      !get16(msg, off, h.answers) || !get16(msg, off, h.authorities) || !get16(msg, off, h.additionals))
    return failure<Reply>(std::string("unpacking header: ") + kErrBaseLen);
  for (int i = 0; i < h.questions; i++)
    if (Error e = skipQuestion(msg, off)) return failure<Reply>("reading question: " + *e);
  for (int i = 0; i < h.answers; i++) {
    Record rec;
    if (Error e = readRecord(msg, off, rec))
      return failure<Reply>("reading answer " + std::to_string(i + 1) + " of " + std::to_string(h.answers) + ": " + *e);
    r.answers.push_back(std::move(rec));
  }
  return {std::move(r), std::nullopt};
}

std::optional<std::string> caaText(ByteView data) {
  if (data.size() < 2) return std::nullopt;
  size_t tagLen = data[1];
  if (data.size() < 2 + tagLen) return std::nullopt;
  std::string tag((const char*)data.data() + 2, tagLen);
  std::string value((const char*)data.data() + 2 + tagLen, data.size() - 2 - tagLen);
  return tag + " " + value;
}

CAAAnswer readCAAReply(ByteView msg, uint16_t id) {
  CAAAnswer a;
  if (msg.size() >= 2 && uint16_t(msg[0] << 8 | msg[1]) != id) {
    a.reason = "does not match the query (ID " + std::to_string(msg[0] << 8 | msg[1]) + ", expected " +
               std::to_string(id) + ")";
    return a;
  }
  auto reply = parseReply(msg);
  if (!reply.ok()) {
    a.reason = *reply.error;
    return a;
  }
  const Header& h = reply.value.header;
  if (h.truncated()) {
    a.outcome = CAAOutcome::Truncated;
    return a;
  }
  // A name that does not exist has no records; its parent may.
  if (h.rcode() != Rcode::NoError && h.rcode() != Rcode::NXDomain) {
    a.reason = "the server answered " + rcodeName(h.rcode());
    return a;
  }
  for (const auto& rec : reply.value.answers) {
    if (rec.type != kTypeCAA) continue;
    auto text = caaText(rec.data);
    if (!text) {
      a.reason = "a CAA record is shorter than its tag";
      a.records.clear();
      return a;
    }
    a.records.push_back(std::move(*text));
  }
  a.outcome = a.records.empty() ? CAAOutcome::NoRecords : CAAOutcome::Records;
  return a;
}

bool isIPv4(const std::string& s) {
  int parts = 0;
  size_t i = 0;
  while (parts < 4) {
    size_t start = i;
    int v = 0;
    while (i < s.size() && i - start < 4 && s[i] >= '0' && s[i] <= '9') v = v * 10 + (s[i++] - '0');
    size_t len = i - start;
    if (len == 0 || len > 3 || v > 255 || (len > 1 && s[start] == '0')) return false;
    if (++parts < 4) {
      if (i >= s.size() || s[i] != '.') return false;
      i++;
    }
  }
  return i == s.size();
}

std::vector<std::string> parseResolvConf(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::istringstream line(text.substr(start, end - start));
    std::vector<std::string> fields;
    for (std::string f; line >> f;) fields.push_back(f);
    // IPv6 servers are left out: the query goes to an IPv4 socket.
    if (fields.size() == 2 && fields[0] == "nameserver" && isIPv4(fields[1])) out.push_back(fields[1]);
    start = end + 1;
  }
  return out;
}

}  // namespace tessaro::dns
