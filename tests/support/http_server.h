// A small HTTP/1.1 server on 127.0.0.1 for tests: routes by path, canned
// replies, stalls and truncated bodies, and a log of what was asked.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.h"

namespace testhttp {

struct Request {
  std::string method, target;  // target: path with query
  std::string path, query;
  std::map<std::string, std::string> headers;  // names in lower case
};

struct Reply {
  int status = 200;
  std::string body;
  std::map<std::string, std::string> headers;
  int delayMs = 0;             // wait before answering
  bool stall = false;          // accept, read the request, never answer
  long declaredLength = -1;    // Content-Length to announce (default: body size); larger = truncated body
};

using Handler = std::function<Reply(const Request&)>;

class Server {
 public:
  Server();  // listens on 127.0.0.1, ephemeral port
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const;  // http://127.0.0.1:PORT/path
  void route(const std::string& path, Handler h);
  void serve(const std::string& path, Reply r);  // a fixed reply
  std::vector<Request> log() const;
  size_t count(const std::string& path) const;

 private:
  void loop();
  void handle(tessaro::platform::Socket s);
  tessaro::platform::Socket listener_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mu_;
  std::map<std::string, Handler> routes_;
  std::vector<Request> log_;
  std::vector<std::thread> workers_;
};

}  // namespace testhttp
