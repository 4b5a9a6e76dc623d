// A minimal HTTP/1.1 server on 127.0.0.1 for fuzz targets that read a
// download: it answers every request for `path` with the current body and
// everything else with 404, one connection at a time, on one thread.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace fuzzhttp {

class Server {
 public:
  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::string base() const;  // http://127.0.0.1:PORT
  void set(const std::string& path, std::string body);

 private:
  void loop();
  int fd_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::string path_, body_;
  std::thread thread_;
};

// A DNS resolver on 127.0.0.1 (UDP) that answers every query with the
// current reply, its first two bytes replaced by the query's ID, as a
// resolver that matched the question would.
class Resolver {
 public:
  Resolver();
  ~Resolver();
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  std::string address() const;  // 127.0.0.1:PORT
  void set(std::string reply);

 private:
  void loop();
  int fd_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::string reply_;
  std::thread thread_;
};

}  // namespace fuzzhttp
