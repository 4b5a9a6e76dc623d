#include "platform/socket_internal.h"

namespace tessaro::platform {

namespace detail {

int msLeft(const Deadline& deadline) {
  if (!deadline) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count() + 1;
  return left <= 0 ? 0 : int(left);
}

std::string addrText(const sockaddr* sa) {
  char buf[INET6_ADDRSTRLEN] = "";
  if (sa->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(ntohs(in->sin_port));
  }
  auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
  inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf);
  return "[" + std::string(buf) + "]:" + std::to_string(ntohs(in6->sin6_port));
}

bool socketAddress(const std::string& ip, uint16_t port, sockaddr_storage& ss, int& len) {
  ss = {};
  if (ip.find(':') != std::string::npos) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    len = sizeof *in6;
    return inet_pton(AF_INET6, ip.c_str(), &in6->sin6_addr) == 1;
  }
  auto* in = reinterpret_cast<sockaddr_in*>(&ss);
  in->sin_family = AF_INET;
  in->sin_port = htons(port);
  len = sizeof *in;
  return inet_pton(AF_INET, ip.c_str(), &in->sin_addr) == 1;
}

}  // namespace detail

Socket& Socket::operator=(Socket&& o) noexcept {
  if (this != &o) {
    close();
    h_ = o.release();
  }
  return *this;
}

Socket::Handle Socket::release() {
  Handle h = h_;
  h_ = kNone;
  return h;
}

Deadline deadlineAfter(Duration timeout) {
  if (timeout <= Duration::zero()) return std::nullopt;
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
}

namespace {

// Reads exactly `size` bytes; a peer that closes early is an error.
Result<Done> receiveExactly(const Socket& s, uint8_t* buf, size_t size, const Deadline& deadline) {
  while (size > 0) {
    auto n = receiveSome(s, buf, size, deadline);
    if (!n.ok()) return failure<Done>(n, *n.error);
    if (n.value == 0) return failure<Done>("unexpected EOF");
    buf += n.value;
    size -= n.value;
  }
  return {};
}

}  // namespace

Result<std::vector<uint8_t>> exchangeTCP(const std::string& ip, uint16_t port, const std::vector<uint8_t>& query,
                                         const Deadline& deadline) {
  using Bytes = std::vector<uint8_t>;
  std::string remote = joinHostPort(ip, std::to_string(port));
  if (query.size() > 0xFFFF) return failure<Bytes>("write tcp " + remote + ": message too long");
  auto conn = dialTCP(ip, std::to_string(port), deadline);
  if (!conn.ok()) return failure<Bytes>(conn, *conn.error);
  Bytes framed{uint8_t(query.size() >> 8), uint8_t(query.size())};
  framed.insert(framed.end(), query.begin(), query.end());
  if (auto e = sendAll(conn.value, framed.data(), framed.size(), deadline); !e.ok())
    return failure<Bytes>(e, "write tcp " + remote + ": " + *e.error);
  uint8_t len[2];
  if (auto e = receiveExactly(conn.value, len, 2, deadline); !e.ok())
    return failure<Bytes>(e, "read tcp " + remote + ": " + *e.error);
  Bytes reply(size_t(len[0]) << 8 | len[1]);
  if (auto e = receiveExactly(conn.value, reply.data(), reply.size(), deadline); !e.ok())
    return failure<Bytes>(e, "read tcp " + remote + ": " + *e.error);
  return {std::move(reply), std::nullopt};
}

std::string joinHostPort(const std::string& host, const std::string& port) {
  return host.find(':') != std::string::npos ? "[" + host + "]:" + port : host + ":" + port;
}

}  // namespace tessaro::platform
