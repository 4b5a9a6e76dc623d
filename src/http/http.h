// The one HTTP client of the program (libcurl): a time limit for the whole
// exchange, redirects, a capped body, and the client's own error text.
#pragma once

#include <cstddef>
#include <string>

#include "common/result.h"

namespace tessaro::http {

struct Request {
  std::string url;
  Duration timeout = std::chrono::seconds(10);
  size_t maxBody = 1 << 20;  // bytes past this are not read
  std::string userAgent;     // empty: no User-Agent header
  int maxRedirects = 10;
};

struct Response {
  long status = 0;
  std::string body;
  bool truncated = false;  // the body reached maxBody
  Error error;             // transport failure; the status is then 0
  bool timedOut = false;   // the failure is the request's time limit running out
};

Response get(const Request& req);

}  // namespace tessaro::http
