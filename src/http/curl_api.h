// The functions of libcurl that the HTTP client uses, loaded when the first
// request is made (common/lazylib.h).
#pragma once

#include <curl/curl.h>

#include <string>

#include "common/lazylib.h"

namespace tessaro::http {

#define TESSARO_CURL_FUNCTIONS(X)                                                                   \
  X(global_init, curl_global_init) X(easy_init, curl_easy_init) X(easy_setopt, curl_easy_setopt)    \
  X(easy_perform, curl_easy_perform) X(easy_getinfo, curl_easy_getinfo)                             \
  X(easy_strerror, curl_easy_strerror) X(easy_cleanup, curl_easy_cleanup)

struct CurlApi {
  TESSARO_CURL_FUNCTIONS(TESSARO_LAZY_MEMBER)
};

// The table, or null with the reason when libcurl cannot be loaded.
const CurlApi* curlApi(std::string& error);

}  // namespace tessaro::http
