#include "checks/caa.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "checks/dns.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace tessaro {

namespace {

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
void closeSocket(Socket s) { closesocket(s); }
int pollOne(pollfd* p, int ms) { return WSAPoll(p, 1, ms); }
int lastError() { return WSAGetLastError(); }
std::string errorText(int code) { return "error " + std::to_string(code); }
bool startNetwork() {
  static bool ok = [] {
    WSADATA d;
    return WSAStartup(MAKEWORD(2, 2), &d) == 0;
  }();
  return ok;
}
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
void closeSocket(Socket s) { close(s); }
int pollOne(pollfd* p, int ms) { return poll(p, 1, ms); }
int lastError() { return errno; }
std::string errorText(int code) {
  std::string t = strerror(code);
  if (!t.empty()) t[0] = (char)tolower((unsigned char)t[0]);
  return t;
}
bool startNetwork() { return true; }
#endif

// The socket is closed on every path out of one exchange.
struct SocketGuard {
  Socket s = kNoSocket;
  ~SocketGuard() {
    if (s != kNoSocket) closeSocket(s);
  }
};

// A resolver entry as address and port: "ip" means port 53, "ip:port" is
// what the test and override settings use.
bool resolverAddress(const std::string& entry, sockaddr_in& sa) {
  std::string ip = entry;
  int port = 53;
  if (size_t colon = entry.rfind(':'); colon != std::string::npos) {
    ip = entry.substr(0, colon);
    std::string p = entry.substr(colon + 1);
    if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) return false;
    port = std::atoi(p.c_str());
    if (port < 1 || port > 65535) return false;
  }
  if (!dns::isIPv4(ip)) return false;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons((uint16_t)port);
  return inet_pton(AF_INET, ip.c_str(), &sa.sin_addr) == 1;
}

std::string addrText(const sockaddr_in& sa) {
  char ip[INET_ADDRSTRLEN] = {0};
  inet_ntop(AF_INET, &sa.sin_addr, ip, sizeof ip);
  return std::string(ip) + ":" + std::to_string(ntohs(sa.sin_port));
}

// One query to one resolver: the reply datagram, or the network error.
Result<Bytes> exchange(const std::string& resolver, const Bytes& query, Duration timeout) {
  std::string remote = resolver.find(':') == std::string::npos ? resolver + ":53" : resolver;
  sockaddr_in sa;
  if (!resolverAddress(resolver, sa)) return failure<Bytes>("dial udp " + remote + ": invalid address");
  if (!startNetwork()) return failure<Bytes>("dial udp " + remote + ": network not available");
  SocketGuard g;
  g.s = socket(AF_INET, SOCK_DGRAM, 0);
  if (g.s == kNoSocket) return failure<Bytes>("dial udp " + remote + ": socket: " + errorText(lastError()));
  if (connect(g.s, (sockaddr*)&sa, sizeof sa) != 0)
    return failure<Bytes>("dial udp " + remote + ": connect: " + errorText(lastError()));
  remote = addrText(sa);
  sockaddr_in local;
  socklen_t llen = sizeof local;
  std::string conn = remote;
  if (getsockname(g.s, (sockaddr*)&local, &llen) == 0) conn = addrText(local) + "->" + remote;

  auto deadline = std::chrono::steady_clock::now() + timeout;
  // A failed send shows up as the read failing below.
  (void)send(g.s, (const char*)query.data(), (int)query.size(), 0);

  Bytes buf(4096);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return failure<Bytes>("read udp " + conn + ": i/o timeout");
    pollfd p{};
    p.fd = g.s;
    p.events = POLLIN;
    int n = pollOne(&p, (int)std::min<int64_t>(left.count(), 1 << 30));
    if (n < 0) {
      if (lastError() == EINTR) continue;
      return failure<Bytes>("read udp " + conn + ": " + errorText(lastError()));
    }
    if (n == 0) continue;  // the deadline check above ends the wait
    auto got = recv(g.s, (char*)buf.data(), (int)buf.size(), 0);
    if (got < 0) {
      if (lastError() == EINTR) continue;
      return failure<Bytes>("read udp " + conn + ": read: " + errorText(lastError()));
    }
    buf.resize((size_t)got);
    return {std::move(buf), std::nullopt};
  }
}

uint16_t queryID() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return (uint16_t)(ns.count() & 0xFFFF);
}

// TESSARO_DNS_SERVERS: comma-separated "ip" or "ip:port" entries (IPv4);
// entries that are neither are left out.
std::vector<std::string> overrideList(const char* text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string item; std::getline(ss, item, ',');) {
    size_t b = item.find_first_not_of(" \t"), e = item.find_last_not_of(" \t");
    if (b == std::string::npos) continue;
    item = item.substr(b, e - b + 1);
    sockaddr_in sa;
    if (resolverAddress(item, sa)) out.push_back(item);
  }
  return out;
}

}  // namespace

std::vector<std::string> resolvers() {
  if (const char* env = std::getenv("TESSARO_DNS_SERVERS")) return overrideList(env);
  std::vector<std::string> list;
  std::ifstream f("/etc/resolv.conf", std::ios::binary);
  if (f) {
    std::stringstream ss;
    ss << f.rdbuf();
    list = dns::parseResolvConf(ss.str());
  }
  list.push_back("1.1.1.1");
  list.push_back("8.8.8.8");
  return list;
}

Result<std::vector<std::string>> queryCAA(const std::string& name, Duration timeout) {
  using Texts = std::vector<std::string>;
  uint16_t id = queryID();
  auto query = dns::buildQuery(name + ".", dns::kTypeCAA, id);
  if (!query.ok()) return failure<Texts>(*query.error);

  auto list = resolvers();
  if (list.empty()) return failure<Texts>("no DNS server");
  std::string lastErr;
  for (const auto& server : list) {
    auto reply = exchange(server, query.value, timeout);
    if (!reply.ok()) {
      lastErr = *reply.error;
      continue;
    }
    auto parsed = dns::parseReply(reply.value);
    if (!parsed.ok()) {
      lastErr = *parsed.error;
      continue;
    }
    if (parsed.value.header.id != id) {
      lastErr = "DNS reply from " + server + " does not match the query (ID " +
                std::to_string(parsed.value.header.id) + ", expected " + std::to_string(id) + ")";
      continue;
    }
    // The response code and the truncation flag are not looked at: a failure
    // code comes without answers and so means no records at this name.
    Texts texts;
    for (const auto& rec : parsed.value.answers) {
      if (rec.type != dns::kTypeCAA) continue;
      if (auto t = dns::caaText(rec.data)) texts.push_back(std::move(*t));
    }
    return {std::move(texts), std::nullopt};
  }
  return failure<Texts>(lastErr);
}

CAAResult lookupCAA(const std::string& host, Duration timeout) {
  CAAResult r;
  std::string h = host;
  if (!h.empty() && h.back() == '.') h.pop_back();
  std::vector<std::string> labels;
  for (size_t start = 0;;) {
    size_t dot = h.find('.', start);
    labels.push_back(h.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  // The host first, then each parent, never the top-level label alone.
  for (size_t i = 0; i + 1 < labels.size(); i++) {
    std::string name = labels[i];
    for (size_t k = i + 1; k < labels.size(); k++) name += "." + labels[k];
    auto q = queryCAA(name, timeout);
    if (!q.ok()) {
      r.error = q.error;
      return r;
    }
    if (!q.value.empty()) {
      r.records = std::move(q.value);
      r.name = name;
      return r;
    }
  }
  return r;
}

}  // namespace tessaro
