// Cross-compiled against the static Windows libraries (scripts/deps windows)
// and run under wine by scripts/build-windows: each library links, starts and
// does one real piece of work, before the program itself is built.
// (The .cc ending keeps it out of the native per-folder test programs.)
#include <curl/curl.h>  // first: it brings winsock2.h, which must precede windows.h
#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>
#include <rnp/rnp.h>
#include <rnp/rnp_err.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <simdjson.h>
#include <string>
#include <vector>

namespace {

int failures = 0;

void check(bool ok, const char* what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what);
  if (!ok) failures++;
}

void checkOpenssl() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  check(ctx != nullptr, "OpenSSL: TLS client context");
  check(ctx && SSL_CTX_set1_groups_list(ctx, "X25519:P-256") == 1, "OpenSSL: key exchange groups");
  SSL_CTX_free(ctx);
  OSSL_LIB_CTX* lib = OSSL_LIB_CTX_new();
  OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(lib, "legacy");
  check(legacy != nullptr, "OpenSSL: built-in legacy provider");
  if (legacy) OSSL_PROVIDER_unload(legacy);
  OSSL_LIB_CTX_free(lib);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest("abc", 3, md, &len, EVP_sha256(), nullptr);
  check(len == 32 && md[0] == 0xba && md[31] == 0xad, "OpenSSL: SHA-256");
}

void checkCurl() {
  check(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK, "curl: global init");
  CURL* h = curl_easy_init();
  check(h != nullptr, "curl: easy handle");
  check(h && curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK, "curl: http and https");
  curl_easy_cleanup(h);
  const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
  check(v->ssl_version && std::strstr(v->ssl_version, "OpenSSL"), "curl: OpenSSL backend");
  curl_global_cleanup();
}

void checkLibarchive() {
  // A gzip'd tar written to memory and read back.
  std::vector<char> buf(1 << 16);
  size_t used = 0;
  const std::string body = "hello from the archive";
  archive* w = archive_write_new();
  archive_write_set_format_pax_restricted(w);
  archive_write_add_filter_gzip(w);
  archive_write_open_memory(w, buf.data(), buf.size(), &used);
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, "dir/tessaro");
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_size(e, body.size());
  archive_write_header(w, e);
  archive_write_data(w, body.data(), body.size());
  archive_entry_free(e);
  archive_write_close(w);
  archive_write_free(w);
  check(used > 2 && (unsigned char)buf[0] == 0x1f && (unsigned char)buf[1] == 0x8b, "libarchive: gzip'd tar written");

  archive* r = archive_read_new();
  archive_read_support_filter_gzip(r);
  archive_read_support_format_tar(r);
  std::string got;
  if (archive_read_open_memory(r, buf.data(), used) == ARCHIVE_OK && archive_read_next_header(r, &e) == ARCHIVE_OK) {
    got.resize(body.size());
    archive_read_data(r, got.data(), got.size());
  }
  archive_read_free(r);
  check(got == body, "libarchive: gzip'd tar read back");
  check(std::strcmp(zlibVersion(), ZLIB_VERSION) == 0, "zlib: header and library agree");
}

void checkRnp() {
  rnp_ffi_t ffi = nullptr;
  check(rnp_ffi_create(&ffi, "GPG", "GPG") == RNP_SUCCESS, "rnp: ffi object");
  rnp_ffi_destroy(ffi);
  check(std::strcmp(rnp_backend_string(), "OpenSSL") == 0, "rnp: OpenSSL backend");
}

void checkSimdjson() {
  simdjson::dom::parser parser;
  simdjson::padded_string json(std::string(R"({"version": "0.1.3", "files": [1, 2, 3]})"));
  simdjson::dom::element doc;
  std::string_view version;
  bool ok = !parser.parse(json).get(doc) && !doc["version"].get(version) && version == "0.1.3";
  check(ok, "simdjson: parse");
}

}  // namespace

int main() {
  checkOpenssl();
  checkCurl();
  checkLibarchive();
  checkRnp();
  checkSimdjson();
  std::printf("deps-check: %s\n", failures ? "FAILED" : "passed");
  return failures ? 1 : 0;
}
