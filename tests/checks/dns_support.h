// Helpers for the DNS tests: a UDP responder on 127.0.0.1 driven by a
// handler, reply builders written independently of the codec under test, and
// a scoped environment variable (TESSARO_DNS_SERVERS points at loopback only).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testdns {

using Bytes = std::vector<uint8_t>;

// Before any test runs: an empty resolver list, so a test that forgets to
// name its loopback servers gets "no DNS server" instead of asking the world.
inline const bool kNoOutsideDNS = (setenv("TESSARO_DNS_SERVERS", "", 1), true);

inline void put16(Bytes& b, uint16_t v) {
  b.push_back((uint8_t)(v >> 8));
  b.push_back((uint8_t)v);
}

// Uncompressed wire form of a dotted name ("shop.test" or "shop.test.").
inline Bytes wireName(const std::string& name) {
  Bytes out;
  size_t start = 0;
  while (start < name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    out.push_back((uint8_t)(dot - start));
    out.insert(out.end(), name.begin() + (long)start, name.begin() + (long)dot);
    start = dot + 1;
  }
  out.push_back(0);
  return out;
}

// The question name of a query (labels only, no compression), dotted, without the final dot.
inline std::string questionName(const Bytes& q) {
  std::string name;
  for (size_t off = 12; off < q.size() && q[off] != 0;) {
    size_t len = q[off++];
    if (off + len > q.size()) break;
    if (!name.empty()) name += ".";
    name.append((const char*)q.data() + off, len);
    off += len;
  }
  return name;
}

inline uint16_t queryID(const Bytes& q) { return q.size() >= 2 ? (uint16_t)(q[0] << 8 | q[1]) : 0; }

struct RR {
  Bytes owner;  // wire form, may be a compression pointer such as {0xC0, 12}
  uint16_t type = 257;
  Bytes data;
};

inline Bytes caaData(uint8_t flags, const std::string& tag, const std::string& value) {
  Bytes d{flags, (uint8_t)tag.size()};
  d.insert(d.end(), tag.begin(), tag.end());
  d.insert(d.end(), value.begin(), value.end());
  return d;
}

// A reply to `query`: same ID (unless `id` is given), QR and RA set, the
// question copied, then the answers.
inline Bytes reply(const Bytes& query, const std::vector<RR>& answers, std::optional<uint16_t> id = std::nullopt) {
  Bytes r;
  put16(r, id ? *id : queryID(query));
  put16(r, 0x8180);
  put16(r, 1);
  put16(r, (uint16_t)answers.size());
  put16(r, 0);
  put16(r, 0);
  r.insert(r.end(), query.begin() + 12, query.end());  // question as asked
  for (const auto& a : answers) {
    r.insert(r.end(), a.owner.begin(), a.owner.end());
    put16(r, a.type);
    put16(r, 1);
    put16(r, 0);
    put16(r, 300);
    put16(r, (uint16_t)a.data.size());
    r.insert(r.end(), a.data.begin(), a.data.end());
  }
  return r;
}

// Answers each datagram with what the handler returns; nullopt means silence.
class Responder {
 public:
  using Handler = std::function<std::optional<Bytes>(const Bytes& query)>;

  explicit Responder(Handler h) : handler_(std::move(h)) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || bind(fd_, (sockaddr*)&sa, sizeof sa) != 0) throw std::runtime_error("responder: bind");
    socklen_t len = sizeof sa;
    getsockname(fd_, (sockaddr*)&sa, &len);
    port_ = ntohs(sa.sin_port);
    thread_ = std::thread([this] { loop(); });
  }
  ~Responder() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> asked() const {
    std::lock_guard<std::mutex> l(mu_);
    return asked_;
  }

 private:
  void loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      Bytes buf(4096);
      sockaddr_in from{};
      socklen_t flen = sizeof from;
      ssize_t n = recvfrom(fd_, buf.data(), buf.size(), 0, (sockaddr*)&from, &flen);
      if (n <= 0) continue;
      buf.resize((size_t)n);
      {
        std::lock_guard<std::mutex> l(mu_);
        asked_.push_back(questionName(buf));
      }
      if (auto r = handler_(buf)) sendto(fd_, r->data(), r->size(), 0, (sockaddr*)&from, flen);
    }
  }

  Handler handler_;
  int fd_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<std::string> asked_;
};

// A zone: CAA records per name (without the final dot); other names get an
// empty NOERROR answer.
inline Responder::Handler zone(std::map<std::string, std::vector<Bytes>> records) {
  return [records](const Bytes& q) -> std::optional<Bytes> {
    std::vector<RR> answers;
    if (auto it = records.find(questionName(q)); it != records.end())
      for (const auto& d : it->second) answers.push_back({{0xC0, 12}, 257, d});
    return reply(q, answers);
  };
}

inline Responder::Handler silent() {
  return [](const Bytes&) -> std::optional<Bytes> { return std::nullopt; };
}

// Sets (or, with nullopt, removes) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

inline ScopedEnv servers(const std::vector<std::string>& list) {
  std::string v;
  for (const auto& s : list) v += (v.empty() ? "" : ",") + s;
  return ScopedEnv("TESSARO_DNS_SERVERS", v);
}

}  // namespace testdns
