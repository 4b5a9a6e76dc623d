#include "http/http.h"

#include "http/curl_api.h"

#include <strings.h>

#include <cstring>
#include <mutex>

namespace tessaro::http {

namespace {

struct Sink {
  std::string* body;
  size_t cap;
  bool truncated = false;
};

size_t onData(char* data, size_t size, size_t n, void* user) {
  auto* s = (Sink*)user;
  size_t len = size * n;
  size_t room = s->cap - s->body->size();
  if (len > room) {
    s->body->append(data, room);
    s->truncated = true;
    return 0;  // stop reading: nothing past the cap is taken
  }
  s->body->append(data, len);
  return len;
}

bool hasWebScheme(const std::string& url) {
  auto starts = [&](const char* p) { return strncasecmp(url.c_str(), p, strlen(p)) == 0; };
  return starts("http://") || starts("https://");
}

}  // namespace

TESSARO_LAZY_API(CurlApi, curlApi, TESSARO_CURL_FUNCTIONS, TESSARO_CURL_SONAME)

Response get(const Request& req) {
  Response r;
  if (!hasWebScheme(req.url)) {
    size_t colon = req.url.find("://");
    std::string scheme = colon == std::string::npos ? "" : req.url.substr(0, colon);
    r.error = "Get \"" + req.url + "\": unsupported protocol scheme \"" + scheme + "\"";
    return r;
  }
  std::string why;
  const CurlApi* curl = curlApi(why);
  if (!curl) {
    r.error = "Get \"" + req.url + "\": cannot load the HTTP client: " + why;
    return r;
  }
  static std::once_flag init;
  std::call_once(init, [curl] { curl->global_init(CURL_GLOBAL_DEFAULT); });
  CURL* h = curl->easy_init();
  if (!h) {
    r.error = "Get \"" + req.url + "\": cannot start the HTTP client";
    return r;
  }
  char errbuf[CURL_ERROR_SIZE] = {0};
  Sink sink{&r.body, req.maxBody};
  long ms = (long)std::chrono::duration_cast<std::chrono::milliseconds>(req.timeout).count();
  curl->easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl->easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl->easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl->easy_setopt(h, CURLOPT_TIMEOUT_MS, ms > 0 ? ms : 1L);
  curl->easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl->easy_setopt(h, CURLOPT_MAXREDIRS, (long)req.maxRedirects);
  // Only web addresses, also after a redirect: a download link must not reach files or other protocols.
  curl->easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl->easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // The system's own roots for https: the Windows build's static OpenSSL has no CA file
  // (libcurl with OpenSSL reads the Windows store; elsewhere the flag changes nothing).
  curl->easy_setopt(h, CURLOPT_SSL_OPTIONS, (long)CURLSSLOPT_NATIVE_CA);
  curl->easy_setopt(h, CURLOPT_WRITEFUNCTION, onData);
  curl->easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  if (!req.userAgent.empty()) curl->easy_setopt(h, CURLOPT_USERAGENT, req.userAgent.c_str());
  CURLcode rc = curl->easy_perform(h);
  curl->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
  r.truncated = sink.truncated;
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && sink.truncated)) {
    std::string text = errbuf[0] ? errbuf : curl->easy_strerror(rc);
    r.error = "Get \"" + req.url + "\": " + text;
    r.timedOut = rc == CURLE_OPERATION_TIMEDOUT;
    r.status = 0;
    r.body.clear();
  }
  curl->easy_cleanup(h);
  return r;
}

}  // namespace tessaro::http
