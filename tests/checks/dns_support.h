// Helpers for the DNS tests: a UDP responder on 127.0.0.1 driven by a
// handler, reply builders written independently of the codec under test, and
// a scoped environment variable (TESSARO_DNS_SERVERS points at loopback only).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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

// The question of a query as it is written (name, type, class), without the
// EDNS record that follows it.
inline Bytes questionBytes(const Bytes& q) {
  size_t off = 12;
  while (off < q.size() && q[off] != 0) off += 1 + q[off];
  if (q.size() < 12) return {};
  return Bytes(q.begin() + 12, q.begin() + (long)std::min(off + 5, q.size()));
}

// The UDP size the query offers in its EDNS record; 512 without one (RFC 6891).
inline size_t offeredSize(const Bytes& q) {
  size_t end = 12 + questionBytes(q).size();
  if (q.size() >= end + 11 && q[end] == 0 && q[end + 1] == 0 && q[end + 2] == 41)
    return std::max<size_t>(512, (size_t)(q[end + 3] << 8 | q[end + 4]));
  return 512;
}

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
  Bytes question = questionBytes(query);
  r.insert(r.end(), question.begin(), question.end());  // question as asked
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
// The same port takes TCP (RFC 7766 framing), answered by `tcp` when given,
// else by the same handler.
class Responder {
 public:
  using Handler = std::function<std::optional<Bytes>(const Bytes& query)>;

  explicit Responder(Handler h, Handler tcp = nullptr) : handler_(std::move(h)), tcpHandler_(std::move(tcp)) {
    if (!tcpHandler_) tcpHandler_ = handler_;
    // A free UDP port may be taken for TCP: then try another.
    for (int attempt = 0; attempt < 20 && tcpFd_ < 0; attempt++) {
      if (fd_ >= 0) close(fd_);
      fd_ = bound(SOCK_DGRAM, 0);
      if (fd_ < 0) continue;
      sockaddr_in sa{};
      socklen_t len = sizeof sa;
      getsockname(fd_, (sockaddr*)&sa, &len);
      port_ = ntohs(sa.sin_port);
      tcpFd_ = bound(SOCK_STREAM, (uint16_t)port_);
    }
    if (fd_ < 0 || tcpFd_ < 0 || listen(tcpFd_, 8) != 0) throw std::runtime_error("responder: bind");
    thread_ = std::thread([this] { loop(); });
    tcpThread_ = std::thread([this] { tcpLoop(); });
  }
  ~Responder() {
    stop_ = true;
    thread_.join();
    tcpThread_.join();
    close(fd_);
    close(tcpFd_);
  }
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> asked() const {
    std::lock_guard<std::mutex> l(mu_);
    return asked_;
  }
  std::vector<std::string> askedTCP() const {
    std::lock_guard<std::mutex> l(mu_);
    return askedTCP_;
  }
  // The EDNS size offered by the last UDP query.
  size_t lastOffered() const {
    std::lock_guard<std::mutex> l(mu_);
    return lastOffered_;
  }

 private:
  static int bound(int type, uint16_t port) {
    int fd = socket(AF_INET, type, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && bind(fd, (sockaddr*)&sa, sizeof sa) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
  }

  void loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      Bytes buf(65535);
      sockaddr_in from{};
      socklen_t flen = sizeof from;
      ssize_t n = recvfrom(fd_, buf.data(), buf.size(), 0, (sockaddr*)&from, &flen);
      if (n <= 0) continue;
      buf.resize((size_t)n);
      {
        std::lock_guard<std::mutex> l(mu_);
        asked_.push_back(questionName(buf));
        lastOffered_ = offeredSize(buf);
      }
      if (auto r = handler_(buf)) sendto(fd_, r->data(), r->size(), 0, (sockaddr*)&from, flen);
    }
  }

  // Reads exactly `size` bytes within a second; false when the peer stops.
  static bool readAll(int fd, uint8_t* buf, size_t size) {
    while (size > 0) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 1000) <= 0) return false;
      ssize_t n = recv(fd, buf, size, 0);
      if (n <= 0) return false;
      buf += n;
      size -= (size_t)n;
    }
    return true;
  }

  void tcpLoop() {
    while (!stop_) {
      pollfd p{tcpFd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      int c = accept(tcpFd_, nullptr, nullptr);
      if (c < 0) continue;
      uint8_t len[2];
      Bytes q;
      if (readAll(c, len, 2)) {
        q.resize((size_t)(len[0] << 8 | len[1]));
        if (readAll(c, q.data(), q.size())) {
          {
            std::lock_guard<std::mutex> l(mu_);
            askedTCP_.push_back(questionName(q));
          }
          if (auto r = tcpHandler_(q)) {
            Bytes framed{(uint8_t)(r->size() >> 8), (uint8_t)r->size()};
            framed.insert(framed.end(), r->begin(), r->end());
            send(c, framed.data(), framed.size(), MSG_NOSIGNAL);
          }
        }
      }
      close(c);
    }
  }

  Handler handler_, tcpHandler_;
  int fd_ = -1, tcpFd_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_, tcpThread_;
  mutable std::mutex mu_;
  std::vector<std::string> asked_, askedTCP_;
  size_t lastOffered_ = 0;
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
