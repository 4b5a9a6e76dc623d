#include "http/http.h"

#include <curl/curl.h>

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

Response get(const Request& req) {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  Response r;
  if (!hasWebScheme(req.url)) {
    size_t colon = req.url.find("://");
    std::string scheme = colon == std::string::npos ? "" : req.url.substr(0, colon);
    r.error = "Get \"" + req.url + "\": unsupported protocol scheme \"" + scheme + "\"";
    return r;
  }
  CURL* h = curl_easy_init();
  if (!h) {
    r.error = "Get \"" + req.url + "\": cannot start the HTTP client";
    return r;
  }
  char errbuf[CURL_ERROR_SIZE] = {0};
  Sink sink{&r.body, req.maxBody};
  long ms = (long)std::chrono::duration_cast<std::chrono::milliseconds>(req.timeout).count();
  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, ms > 0 ? ms : 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, (long)req.maxRedirects);
  // Only web addresses, also after a redirect: a download link must not reach files or other protocols.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onData);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  if (!req.userAgent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, req.userAgent.c_str());
  CURLcode rc = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
  r.truncated = sink.truncated;
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && sink.truncated)) {
    std::string why = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    r.error = "Get \"" + req.url + "\": " + why;
    r.status = 0;
    r.body.clear();
  }
  curl_easy_cleanup(h);
  return r;
}

}  // namespace tessaro::http
