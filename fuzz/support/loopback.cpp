#include "loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace fuzzhttp {

namespace {

void sendAll(int fd, const std::string& s) {
  for (size_t off = 0; off < s.size();) {
    ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += (size_t)n;
  }
}

}  // namespace

Server::Server() {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (bind(fd_, (sockaddr*)&sa, sizeof sa) != 0 || listen(fd_, 16) != 0 || getsockname(fd_, (sockaddr*)&sa, &len) != 0)
    abort();
  port_ = ntohs(sa.sin_port);
  thread_ = std::thread([this] { loop(); });
}

Server::~Server() {
  stop_ = true;
  thread_.join();
  close(fd_);
}

std::string Server::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

void Server::set(const std::string& path, std::string body) {
  std::lock_guard<std::mutex> lock(mu_);
  path_ = path;
  body_ = std::move(body);
}

void Server::loop() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    int c = accept(fd_, nullptr, nullptr);
    if (c < 0) continue;
    std::string req;
    char buf[4096];
    while (req.find("\r\n\r\n") == std::string::npos && req.size() < 65536) {
      pollfd q{c, POLLIN, 0};
      if (poll(&q, 1, 2000) <= 0) break;
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      req.append(buf, (size_t)n);
    }
    // "GET /path?query HTTP/1.1": the path is what sits before "?" or " ".
    size_t sp = req.find(' ');
    size_t end = req.find_first_of("? ", sp == std::string::npos ? 0 : sp + 1);
    std::string target = sp == std::string::npos || end == std::string::npos ? "" : req.substr(sp + 1, end - sp - 1);
    std::string body, status = "404 Not Found";
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (target == path_) {
        body = body_;
        status = "200 OK";
      }
    }
    sendAll(c, "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    shutdown(c, SHUT_WR);
    close(c);
  }
}

Resolver::Resolver() {
  fd_ = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (bind(fd_, (sockaddr*)&sa, sizeof sa) != 0 || getsockname(fd_, (sockaddr*)&sa, &len) != 0) abort();
  port_ = ntohs(sa.sin_port);
  thread_ = std::thread([this] { loop(); });
}

Resolver::~Resolver() {
  stop_ = true;
  thread_.join();
  close(fd_);
}

std::string Resolver::address() const { return "127.0.0.1:" + std::to_string(port_); }

void Resolver::set(std::string reply) {
  std::lock_guard<std::mutex> lock(mu_);
  reply_ = std::move(reply);
}

void Resolver::loop() {
  char buf[4096];
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, (sockaddr*)&from, &len);
    if (n < 2) continue;
    std::string reply;
    {
      std::lock_guard<std::mutex> lock(mu_);
      reply = reply_;
    }
    if (reply.size() >= 2) {
      reply[0] = buf[0];
      reply[1] = buf[1];
    }
    sendto(fd_, reply.data(), reply.size(), 0, (sockaddr*)&from, len);
  }
}

}  // namespace fuzzhttp
