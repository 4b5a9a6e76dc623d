#include "http_server.h"

#include <chrono>
#include <memory>
#include <stdexcept>

namespace testhttp {

namespace net = tessaro::platform;
using namespace std::chrono_literals;

Server::Server() {
  auto l = net::listenTCP("127.0.0.1", 0);
  if (l.error) throw std::runtime_error(*l.error);
  listener_ = std::move(l.value);
  port_ = net::localPort(listener_);
  thread_ = std::thread([this] { loop(); });
}

Server::~Server() {
  stop_ = true;
  thread_.join();
  listener_.close();
  for (auto& w : workers_) w.join();
}

std::string Server::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + (path.empty() || path[0] != '/' ? "/" : "") + path;
}

void Server::route(const std::string& path, Handler h) {
  std::lock_guard<std::mutex> l(mu_);
  routes_[path] = std::move(h);
}

void Server::serve(const std::string& path, Reply r) {
  route(path, [r](const Request&) { return r; });
}

std::vector<Request> Server::log() const {
  std::lock_guard<std::mutex> l(mu_);
  return log_;
}

size_t Server::count(const std::string& path) const {
  size_t n = 0;
  for (auto& r : log())
    if (r.path == path) n++;
  return n;
}

void Server::loop() {
  while (!stop_) {
    auto c = net::acceptTCP(listener_, net::deadlineAfter(100ms));
    if (c.error) continue;
    std::lock_guard<std::mutex> l(mu_);
    workers_.emplace_back([this, s = std::make_shared<net::Socket>(std::move(c.value))] { handle(std::move(*s)); });
  }
}

void Server::handle(net::Socket s) {
  std::string in;
  char buf[8192];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (in.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline && !stop_) {
    auto n = net::receiveSome(s, buf, sizeof buf, net::deadlineAfter(100ms));
    if (n.error && *n.error == "i/o timeout") continue;
    if (n.error || n.value == 0) break;
    in.append(buf, n.value);
  }
  Request req;
  size_t lineEnd = in.find("\r\n");
  std::string first = in.substr(0, lineEnd);
  size_t s1 = first.find(' '), s2 = first.rfind(' ');
  if (s1 != std::string::npos && s2 > s1) {
    req.method = first.substr(0, s1);
    req.target = first.substr(s1 + 1, s2 - s1 - 1);
  }
  size_t q = req.target.find('?');
  req.path = req.target.substr(0, q);
  req.query = q == std::string::npos ? "" : req.target.substr(q + 1);
  size_t pos = lineEnd == std::string::npos ? in.size() : lineEnd + 2;
  while (pos < in.size()) {
    size_t e = in.find("\r\n", pos);
    if (e == std::string::npos || e == pos) break;
    std::string line = in.substr(pos, e - pos);
    size_t c = line.find(':');
    if (c != std::string::npos) {
      std::string k = line.substr(0, c);
      for (auto& ch : k) ch = (char)tolower((unsigned char)ch);
      std::string v = line.substr(c + 1);
      while (!v.empty() && v[0] == ' ') v.erase(0, 1);
      req.headers[k] = v;
    }
    pos = e + 2;
  }
  Handler h;
  {
    std::lock_guard<std::mutex> l(mu_);
    log_.push_back(req);
    if (auto it = routes_.find(req.path); it != routes_.end()) h = it->second;
  }
  Reply r = h ? h(req) : Reply{404, "not found\n", {}, 0, false, -1};
  if (r.stall) {
    while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return;
  }
  for (int waited = 0; waited < r.delayMs && !stop_; waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::string head = "HTTP/1.1 " + std::to_string(r.status) + " Status\r\n";
  head += "Content-Length: " + std::to_string(r.declaredLength >= 0 ? (size_t)r.declaredLength : r.body.size()) +
          "\r\nConnection: close\r\n";
  for (auto& [k, v] : r.headers) head += k + ": " + v + "\r\n";
  head += "\r\n";
  std::string all = head + r.body;
  (void)net::sendAll(s, all.data(), all.size(), net::deadlineAfter(10s));
  net::shutdownWrite(s);
  // Drain briefly so the client sees a clean close rather than a reset.
  for (int i = 0; i < 20; i++) {
    auto n = net::receiveSome(s, buf, sizeof buf, net::deadlineAfter(10ms));
    if (!n.error && n.value == 0) break;
    if (n.error && *n.error != "i/o timeout") break;
  }
}

}  // namespace testhttp
