#include "http/http.h"

namespace tessaro::http {

Response get(const Request&) {
  Response r;
  r.error = "HTTP client not available in this build";
  return r;
}

}  // namespace tessaro::http
