#include "bundle/bundle.h"

#include <openssl/evp.h>
#include <simdjson.h>
#include <zlib.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "build_settings.h"
#include "bundle/dataversion.h"
#include "bundle/seal.h"
#include "common/files.h"
#include "common/strings.h"
#include "http/http.h"
#include "messages/messages.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "store/prepared.h"

namespace tessaro {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr size_t kMaxBundleContent = 64u << 20;  // decompressed JSON
constexpr size_t kMaxDownload = 32u << 20;
constexpr auto kMaxDownloadTime = std::chrono::seconds(4);
constexpr auto kCheckInterval = std::chrono::hours(24);
const char* const kBundleFile = "roots.json.gz";
const char* const kSignatureFile = "roots.json.gz.sig";
const char* const kCheckedFile = "checked";
const char* const kPreparedFile = "roots.json.gz.prepared";  // the bundle's prepared form
const char* const kTagFile = "roots.json.gz.prepared.hmac";    // its keyed digest
const char* const kSealKeyFile = "prepared.key";               // the digest's key, the user's alone

using strings::trim;

// Strict standard base64 (RFC 4648, "=" fill); nullopt for anything else.
std::optional<std::string> decodeBase64(const std::string& text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  size_t pad = 0;
  for (size_t i = 0; i < text.size(); i++) {
    unsigned char c = (unsigned char)text[i];
    if (c == '=') {
      if (i < text.size() - 2) return std::nullopt;
      pad++;
    } else if (pad || !(std::isalnum(c) || c == '+' || c == '/')) {
      return std::nullopt;
    }
  }
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock((unsigned char*)out.data(), (const unsigned char*)text.data(), (int)text.size());
  if (n < 0) return std::nullopt;
  out.resize((size_t)n - pad);
  return out;
}

bool ed25519Verify(const std::string& publicKey, const std::string& sig, const std::string& message) {
  if (publicKey.size() != 32 || sig.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, (const unsigned char*)publicKey.data(), 32),
      EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), (const unsigned char*)sig.data(), sig.size(),
                          (const unsigned char*)message.data(), message.size()) == 1;
}

Result<RootBundle> decodeBundle(const std::string& content) {
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  if (auto err = parser.parse(simdjson::padded_string(content)).get(doc))
    return failure<RootBundle>(simdjson::error_message(err));
  RootBundle b;
  if (doc.is_null()) return success(std::move(b));
  simdjson::dom::object top;
  if (doc.get(top)) return failure<RootBundle>("json: the bundle is not an object");
  for (auto field : top) {
    if (field.key == "version") {
      if (field.value.is_null()) continue;
      std::string_view v;
      if (field.value.get(v)) return failure<RootBundle>("json: \"version\" is not a string");
      b.Version = std::string(v);
    } else if (field.key == "files") {
      if (field.value.is_null()) continue;
      simdjson::dom::object files;
      if (field.value.get(files)) return failure<RootBundle>("json: \"files\" is not an object");
      for (auto f : files) {
        std::string_view v;
        if (f.value.get(v))
          return failure<RootBundle>("json: the content of \"" + std::string(f.key) + "\" is not a string");
        b.Files[std::string(f.key)] = std::string(v);
      }
    }
  }
  return success(std::move(b));
}

std::optional<std::string> readWhole(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream ss;
  ss << f.rdbuf();
  if (f.bad()) return std::nullopt;
  return ss.str();
}

// A cache file that cannot be written only costs a download next time.
void writeWhole(const fs::path& p, const std::string& content) {
  (void)writeWholeFile(platform::utf8Path(p), content, 0644);
}

std::string rfc3339UTC(time_t t) {
  struct tm tm = platform::toUTC(int64_t(t));
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// The marker counts while it is younger than a day. A time far in the future
// (a clock that was wrong) does not count, or updates would stop until then.
bool checkedRecently(const fs::path& marker) {
  auto modified = platform::modifiedTime(platform::utf8Path(marker));
  if (!modified) return false;
  auto age = std::chrono::seconds(time(nullptr) - *modified);
  return age < kCheckInterval && age > -std::chrono::minutes(5);
}

std::string bundleURL() {
  auto env = platform::getEnv("TESSARO_BUNDLE_URL");
  return env && !env->empty() ? *env : settings::bundleURL;
}

}  // namespace

Result<std::string> gunzip(const std::string& data, size_t cap) {
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return failure<std::string>("gzip: cannot start the decompressor");
  std::unique_ptr<z_stream, decltype(&inflateEnd)> guard(&zs, inflateEnd);
  gz_header head{};
  inflateGetHeader(&zs, &head);
  zs.next_in = (Bytef*)data.data();
  zs.avail_in = (uInt)data.size();
  if (data.empty()) return failure<std::string>("gzip: invalid header");
  std::string out;
  char buf[1 << 16];
  while (out.size() < cap) {
    zs.next_out = (Bytef*)buf;
    zs.avail_out = sizeof buf;
    int rc = inflate(&zs, Z_NO_FLUSH);
    size_t got = sizeof buf - zs.avail_out;
    out.append(buf, std::min(got, cap - out.size()));
    if (rc == Z_STREAM_END) {
      if (zs.avail_in == 0) return success(std::move(out));
      // Another member follows (RFC 1952 allows several).
      inflateReset(&zs);
      head = gz_header{};
      inflateGetHeader(&zs, &head);
      continue;
    }
    if (rc == Z_OK) continue;
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) return failure<std::string>("gzip: unexpected EOF");
    if (head.done != 1) return failure<std::string>("gzip: invalid header");
    std::string why = zs.msg ? zs.msg : "corrupt data";
    if (why == "incorrect data check" || why == "incorrect length check")
      return failure<std::string>("gzip: invalid checksum");
    return failure<std::string>("gzip: " + why);
  }
  return success(std::move(out));
}

namespace {

bool signatureHolds(const std::string& bundle, const std::string& signature, const std::string& publicKeyBase64) {
  auto sig = decodeBase64(trim(signature));
  auto key = decodeBase64(trim(publicKeyBase64));
  return sig && key && ed25519Verify(*key, *sig, bundle);
}

}  // namespace

Result<RootBundle> verifyBundleWithKey(const std::string& bundle, const std::string& signature,
                                       const std::string& publicKeyBase64) {
  if (!signatureHolds(bundle, signature, publicKeyBase64)) return failure<RootBundle>("bad signature");
  auto content = gunzip(bundle, kMaxBundleContent);
  if (!content.ok()) return failure<RootBundle>(*content.error);
  auto b = decodeBundle(content.value);
  if (!b.ok()) return b;
  auto pem = b.value.Files.find("os-roots.pem");
  if (b.value.Version.empty() || pem == b.value.Files.end() || pem->second.empty())
    return failure<RootBundle>("incomplete bundle");
  if (auto why = versionRefusal(b.value.Version, time(nullptr))) return failure<RootBundle>(*why);
  return b;
}

Result<RootBundle> verifyBundle(const std::string& bundle, const std::string& signature) {
  return verifyBundleWithKey(bundle, signature, bundleVerificationKey());
}

Result<std::string> fetchBytes(const std::string& url, Duration timeout) {
  http::Request req;
  req.url = url;
  req.timeout = timeout;
  req.maxBody = kMaxDownload;
  req.userAgent = std::string("tessaro/") + kVersion;
  http::Response r = http::get(req);
  if (r.error) return failure<std::string>(*r.error);
  if (r.status != 200) return failure<std::string>("HTTP " + std::to_string(r.status));
  return success(std::move(r.body));
}

std::string cacheDir() {
  std::string base;
#ifdef _WIN32
  if (auto v = platform::getEnv("LOCALAPPDATA"); v && !v->empty()) base = *v;
#elif defined(__APPLE__)
  if (auto h = platform::getEnv("HOME"); h && !h->empty()) base = *h + "/Library/Caches";
#else
  if (auto x = platform::getEnv("XDG_CACHE_HOME"); x && !x->empty() && (*x)[0] == '/') {
    base = *x;
  } else if (auto h = platform::getEnv("HOME"); h && !h->empty()) {
    base = *h + "/.cache";
  }
#endif
  if (base.empty()) {
    std::error_code ec;
    base = platform::utf8Path(fs::temp_directory_path(ec));
    if (ec || base.empty()) base = "/tmp";
  }
  return platform::utf8Path(platform::fsPath(base) / "tessaro");
}

namespace {

enum class Form { Files, Prepared };

// The prepared form records the digest of the bundle bytes it was made from,
// then a space and the bundle's version.
std::string digestOf(const std::string& bytes) { return sha256Hex(ByteView((const uint8_t*)bytes.data(), bytes.size())); }

std::string preparedSource(const std::string& bundleBytes, const std::string& version) {
  return digestOf(bundleBytes) + " " + version;
}

// The key of the prepared form's digest; with `make`, a missing key, or one
// that others could read or change, is replaced by a new one. Made under a
// temporary name with the user's bits only, so no one else ever reads it.
std::optional<std::string> sealKey(const fs::path& dir, bool make) {
  const fs::path file = dir / kSealKeyFile;
  auto load = [&]() -> std::optional<std::string> {
    if (platform::accessOf(platform::utf8Path(file), 077) != platform::Access::Private) return std::nullopt;
    auto key = readWhole(file);
    if (!key || key->size() != seal::kKeySize) return std::nullopt;
    return key;
  };
  if (auto key = load(); key || !make) return key;
  std::string key = seal::newKey();
  if (key.empty()) return std::nullopt;
  std::string tmp = platform::utf8Path(file) + ".tmp" + std::to_string(platform::processId());
  if (platform::writeFile(tmp, key, 0600) || platform::renameFile(tmp, platform::utf8Path(file)) != 0) {
    platform::removeFile(tmp);
    return std::nullopt;
  }
  return load();  // another run may have put its own key in place meanwhile
}

std::shared_ptr<const std::string> prepare(const RootBundle& b, const std::string& bundleBytes, const fs::path& dir) {
  auto image = std::make_shared<const std::string>(prepared::build(b.Files, preparedSource(bundleBytes, b.Version)));
  if (auto key = sealKey(dir, true)) {
    writeWhole(dir / kPreparedFile, *image);
    writeWhole(dir / kTagFile, seal::tagOf(*key, *image) + "\n");
  }
  return image;
}

// The cached prepared form of these (already verified) bundle bytes, with
// the bundle's version; none when it is missing, not made by this program
// for this user, made from other bytes or of a version no longer taken.
std::optional<std::pair<std::shared_ptr<const std::string>, std::string>> cachedPrepared(
    const fs::path& dir, const std::string& bundleBytes) {
  auto bytes = readWhole(dir / kPreparedFile);
  auto tag = readWhole(dir / kTagFile);
  auto key = sealKey(dir, false);
  if (!bytes || !tag || !key || !seal::tagHolds(*key, *bytes, *tag)) return std::nullopt;
  auto image = std::make_shared<const std::string>(std::move(*bytes));
  auto im = prepared::Image::open(*image);
  if (!im) return std::nullopt;
  std::string_view source = im->source();
  std::string digest = digestOf(bundleBytes);
  if (source.size() < digest.size() + 2 || source.substr(0, digest.size()) != digest || source[digest.size()] != ' ')
    return std::nullopt;
  std::string version(source.substr(digest.size() + 1));
  if (versionRefusal(version, time(nullptr))) return std::nullopt;
  return std::pair{image, version};
}

// A bundle put in force: its files, or its prepared form.
void take(DataSet& d, Form form, RootBundle&& b, const std::string& bytes, const fs::path& dir,
          const std::string& origin) {
  d.info = DataInfo{b.Version, origin, "", {}};
  if (form == Form::Files)
    d.files = std::move(b.Files);
  else
    d.prepared = prepare(b, bytes, dir);
}

// Why newer data may be missing: the record keeps the English text, the
// reports show it again in their language.
void setNote(DataSet& d, NoteKey why) {
  d.info.Note = tr("en", why);
  d.info.note = std::move(why);
}

// Why the cache folder is not used: another user owns it or may write into
// it, and could then choose the data of this user's runs.
std::optional<NoteKey> folderRefusal(const fs::path& dir) {
  std::string path = platform::utf8Path(dir);
  switch (platform::accessOf(path, 022)) {
    case platform::Access::OwnedByOther:
      return NoteKey{"data_cache_foreign", {path}};
    case platform::Access::OpenToOthers:
      return NoteKey{"data_cache_open", {path}};
    default:
      return std::nullopt;
  }
}

DataSet choose(bool offline, Duration timeout, const std::string& publicKeyBase64, Duration retryWait, Form form) {
  DataSet d;
  if (form == Form::Files) {
    auto [embedded, embeddedVersion] = embeddedFiles();
    d.files = std::move(embedded);
    d.info = DataInfo{embeddedVersion, "embedded", "", {}};
  } else {
    d.info = DataInfo{embeddedDataVersion(), "embedded", "", {}};
  }

  const fs::path dir = platform::fsPath(cacheDir());
  if (auto why = folderRefusal(dir)) {
    setNote(d, *why);
    return d;
  }
  if (auto bytes = readWhole(dir / kBundleFile)) {
    if (auto sig = readWhole(dir / kSignatureFile)) {
      // A bundle already prepared is not unpacked again: its signature is
      // checked, and its bytes must be those the prepared form was made from.
      auto cached = form == Form::Prepared && signatureHolds(*bytes, *sig, publicKeyBase64)
                        ? cachedPrepared(dir, *bytes)
                        : std::nullopt;
      if (cached) {
        if (isNewerVersion(cached->second, d.info.Version)) {
          d.prepared = cached->first;
          d.info = DataInfo{cached->second, "cache", "", {}};
        }
      } else {
        auto b = verifyBundleWithKey(*bytes, *sig, publicKeyBase64);
        if (b.ok() && isNewerVersion(b.value.Version, d.info.Version)) take(d, form, std::move(b.value), *bytes, dir, "cache");
      }
    }
  }
  if (offline || checkedRecently(dir / kCheckedFile)) return d;

  const std::string url = bundleURL();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!ec) platform::setMode(platform::utf8Path(dir), 0755);
  if (auto why = folderRefusal(dir)) {  // made by someone else since it was first looked at
    setNote(d, *why);
    return d;
  }
  writeWhole(dir / kCheckedFile, rfc3339UTC(time(nullptr)) + "\n");

  Duration limit = std::min<Duration>(timeout, kMaxDownloadTime);
  std::string bytes, sig;
  Result<RootBundle> accepted;
  for (int attempt = 0; attempt < 2; attempt++) {
    auto got = fetchBytes(url, limit);
    if (!got.ok()) {
      setNote(d, {"data_update_unreached", {*got.error}});
      return d;
    }
    auto gotSig = fetchBytes(url + ".sig", limit);
    if (!gotSig.ok()) {
      setNote(d, {"data_signature_unreached", {*gotSig.error}});
      return d;
    }
    bytes = std::move(got.value);
    sig = std::move(gotSig.value);
    accepted = verifyBundleWithKey(bytes, sig, publicKeyBase64);
    if (accepted.ok()) break;
    std::this_thread::sleep_for(retryWait);
  }
  if (!accepted.ok()) {
    setNote(d, {"data_update_refused", {*accepted.error}});
    return d;
  }
  if (isNewerVersion(accepted.value.Version, d.info.Version)) {
    writeWhole(dir / kBundleFile, bytes);
    writeWhole(dir / kSignatureFile, sig);
    d.files.clear();
    take(d, form, std::move(accepted.value), bytes, dir, "downloaded");
  }
  return d;
}

}  // namespace

DataSet rootDataWith(bool offline, Duration timeout, const std::string& publicKeyBase64, Duration retryWait) {
  return choose(offline, timeout, publicKeyBase64, retryWait, Form::Files);
}

DataSet rootDataPreparedWith(bool offline, Duration timeout, const std::string& publicKeyBase64, Duration retryWait) {
  return choose(offline, timeout, publicKeyBase64, retryWait, Form::Prepared);
}

DataSet rootData(bool offline, Duration timeout) {
  return rootDataPreparedWith(offline, timeout, bundleVerificationKey(), std::chrono::seconds(2));
}

}  // namespace tessaro
