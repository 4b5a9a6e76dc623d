#include "update/update.h"

#include <openssl/provider.h>
#include <rnp/rnp_err.h>
#include <simdjson.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>

#include "build_settings.h"
#include "common/strings.h"
#include "http/http.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/spawn.h"
#include "update/libs.h"
#include "update/manifest.h"

namespace tessaro {

namespace update {

namespace {

constexpr const char* kProgram = "tessaro";
constexpr size_t kIndexLimit = 65536;
constexpr size_t kAssetLimit = 209715200;  // 200 MiB
constexpr size_t kSignatureLimit = 65536;
constexpr size_t kManifestLimit = 65536;
// Long enough for a first start under a virus scanner.
constexpr std::chrono::seconds kVersionRunLimit{30};

using strings::endsWith;

std::string sysError(const std::string& op, const std::string& path, int err) {
  return op + " " + path + ": " + strerror(err);
}

std::string baseInForce() { return update::downloadBase(platform::getEnv("QUILLMARK_REPO_BASE")); }

Result<std::string> ownPath() { return platform::ownPath(); }

int parseComponent(const std::string& s) {
  // Like a strict decimal read: an optional sign and digits only, else 0.
  size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  if (i == s.size()) return 0;
  long long v = 0;
  for (size_t j = i; j < s.size(); j++) {
    if (s[j] < '0' || s[j] > '9') return 0;
    v = v * 10 + (s[j] - '0');
    if (v > INT_MAX) return 0;
  }
  return (int)(s[0] == '-' ? -v : v);
}

std::vector<int> components(const std::string& v) {
  std::vector<int> out;
  size_t start = 0;
  while (true) {
    size_t dot = v.find('.', start);
    out.push_back(parseComponent(v.substr(start, dot == std::string::npos ? std::string::npos : dot - start)));
    if (dot == std::string::npos) return out;
    start = dot + 1;
  }
}

struct Ffi {
  const RnpApi* rnp;
  rnp_ffi_t h = nullptr;
  ~Ffi() {
    if (h) rnp->ffi_destroy(h);
  }
};
struct Input {
  const RnpApi* rnp;
  rnp_input_t h = nullptr;
  ~Input() {
    if (h) rnp->input_destroy(h);
  }
};
struct VerifyOp {
  const RnpApi* rnp;
  rnp_op_verify_t h = nullptr;
  ~VerifyOp() {
    if (h) rnp->op_verify_destroy(h);
  }
};

std::string statusText(const RnpApi* rnp, rnp_result_t status) {
  switch (status) {
    case RNP_ERROR_KEY_NOT_FOUND: return "signature made by unknown entity";
    case RNP_ERROR_SIGNATURE_INVALID: return "invalid signature: the data or the signature was modified";
    case RNP_ERROR_SIGNATURE_EXPIRED: return "signature expired";
    default: return rnp->result_to_string(status);
  }
}

std::string readArchiveError(const ArchiveApi* ar, archive* a, const char* fallback) {
  const char* e = ar->error_string(a);
  return e && *e ? e : fallback;
}

}  // namespace

std::string downloadBase(const std::optional<std::string>& variable) {
  std::string base = variable && !variable->empty() ? *variable : settings::updateBase;
  // Every address is the base with a name after it: "…/strumenti" and
  // "…/strumenti/" mean the same folder.
  if (base.empty() || base.back() != '/') base += '/';
  return base;
}

Result<std::string> get(const std::string& url, size_t limit) {
  http::Request req;
  req.url = url;
  req.timeout = std::chrono::seconds(60);
  req.maxBody = limit;
  req.userAgent = std::string("tessaro/") + kVersion + " (update)";
  http::Response r = http::get(req);
  if (r.error) return failure<std::string>(*r.error);
  if (r.status != 200) return failure<std::string>(url + ": HTTP " + std::to_string(r.status));
  return success(std::move(r.body));
}

std::string platformName() {
#if defined(_WIN32)
  return "windows-amd64";
#else
#if defined(__aarch64__)
  const char* arch = "arm64";
#else
  const char* arch = "amd64";
#endif
#if defined(__APPLE__)
  const char* os = "darwin";
#else
  const char* os = "linux";
#endif
  return std::string(os) + "-" + arch;
#endif
}

std::string assetName(const std::string& version) {
#if defined(_WIN32)
  const char* packing = ".exe";
#else
  const char* packing = ".tar.gz";
#endif
  return std::string(kProgram) + "-" + version + "-" + platformName() + packing;
}

bool newerVersion(const std::string& candidate, const std::string& own) {
  std::vector<int> a = components(candidate), b = components(own);
  for (size_t i = 0; i < std::max(a.size(), b.size()); i++) {
    int x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

Result<std::string> fromTarGz(const std::string& data, const std::string& programName) {
  // Only gzip: an archive that is not compressed was not published as tar.gz.
  if (data.size() < 10 || (unsigned char)data[0] != 0x1f || (unsigned char)data[1] != 0x8b)
    return failure<std::string>("gzip: invalid header");
  std::string why;
  const ArchiveApi* ar = archiveApi(why);
  if (!ar) return failure<std::string>("cannot start the archive reader: " + why);
  std::unique_ptr<archive, decltype(ar->read_free)> a(ar->read_new(), ar->read_free);
  if (!a) return failure<std::string>("cannot start the archive reader");
  ar->support_filter_gzip(a.get());
  ar->support_format_tar(a.get());
  // Opening already reads the first entry: a failure here means the archive
  // ends or breaks before any entry could be read.
  if (ar->open_memory(a.get(), data.data(), data.size()) != ARCHIVE_OK ||
      ar->filter_code(a.get(), 0) != ARCHIVE_FILTER_GZIP)
    return failure<std::string>("program not found in the archive");
  archive_entry* entry = nullptr;
  while (true) {
    int rc = ar->next_header(a.get(), &entry);
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return failure<std::string>("program not found in the archive");
    const char* path = ar->entry_pathname(entry);
    std::string name = path ? path : "";
    size_t slash = name.find_last_of('/');
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    if (ar->entry_filetype(entry) != AE_IFREG || base != programName) continue;
    std::string out;
    char buf[1 << 16];
    while (true) {
      la_ssize_t n = ar->read_data(a.get(), buf, sizeof buf);
      if (n < 0) return failure<std::string>(readArchiveError(ar, a.get(), "cannot read the archive"));
      if (n == 0) break;
      // A program cut at the limit must never be installed.
      if (out.size() + (size_t)n > kAssetLimit) return failure<std::string>("program in the archive exceeds 200 MiB");
      out.append(buf, (size_t)n);
    }
    return success(std::move(out));
  }
}

Error replaceSelfWith(const std::string& own, const std::string& content, const RenameFn& rename,
                      const CheckFn& beforeSwap) {
  const std::string next = own + ".new", old = own + ".old";
  if (Error e = platform::writeFile(next, content, 0755, true)) {
    platform::removeFile(next);
    return "cannot write next to " + own + ": " + *e;
  }
  if (Error e = beforeSwap ? beforeSwap(next) : std::nullopt) {
    platform::removeFile(next);
    return e;
  }
  platform::removeFile(old);
  // A running Windows program cannot be overwritten but can be renamed, so
  // the swap is two renames on every system.
  if (rename(own.c_str(), old.c_str()) != 0) {
    int e = errno;
    platform::removeFile(next);
    return sysError("rename", own + " " + old, e);
  }
  if (rename(next.c_str(), own.c_str()) != 0) {
    int e = errno;
    rename(old.c_str(), own.c_str());
    platform::removeFile(next);
    return sysError("rename", next + " " + own, e);
  }
  return std::nullopt;
}

Error replaceSelf(const std::string& own, const std::string& content, const CheckFn& beforeSwap) {
  return replaceSelfWith(
      own, content, [](const char* from, const char* to) { return platform::renameFile(from, to); }, beforeSwap);
}

Result<std::string> versionAnswer(const std::string& program) {
  auto run = platform::runProgram(program, {"-version"}, kVersionRunLimit, 4096);
  if (!run.ok()) return failure<std::string>(*run.error);
  if (run.value.exitStatus != 0)
    return failure<std::string>(program + " -version ended with status " + std::to_string(run.value.exitStatus));
  return success(strings::trim(run.value.output));
}

SignatureCheck checkSignature(const std::string& data, const std::string& signature, const std::string& keyBlock) {
  SignatureCheck out;
  // The library prints its debugging lines on standard error whatever it is
  // told; the outcome is reported through the error value instead.
  std::string why;
  const RnpApi* rnp = rnpApi(why);
  if (!rnp) {
    out.keyRing = "cannot load the OpenPGP library: " + why;
    return out;
  }
  auto rnpText = [rnp](rnp_result_t rc) { return std::string(rnp->result_to_string(rc)); };
#ifndef TESSARO_LAZY_LIBS
  // Where librnp is linked with the program's own OpenSSL (Windows), its
  // clean-up unloads the default provider, and the asset's SHA-256 after this
  // check would come out as garbage; one reference held for the run keeps it
  // loaded. A librnp loaded from the system brings its own libcrypto.
  static OSSL_PROVIDER* const keepDefault = OSSL_PROVIDER_load(nullptr, "default");
  (void)keepDefault;
#endif
  platform::QuietStderr quiet;
  Ffi ffi{rnp};
  if (rnp_result_t rc = rnp->ffi_create(&ffi.h, "GPG", "GPG")) {
    out.keyRing = "cannot read the release key: " + rnpText(rc);
    return out;
  }
  Input keys{rnp};
  rnp_result_t rc = rnp->input_from_memory(&keys.h, (const uint8_t*)keyBlock.data(), keyBlock.size(), false);
  if (!rc) rc = rnp->import_keys(ffi.h, keys.h, RNP_LOAD_SAVE_PUBLIC_KEYS, nullptr);
  size_t count = 0;
  if (!rc) rc = rnp->get_public_key_count(ffi.h, &count);
  if (rc || count == 0) {
    out.keyRing = "cannot read the release key: " + (rc ? rnpText(rc) : std::string("no key in the block"));
    return out;
  }
  Input in{rnp}, sig{rnp};
  VerifyOp op{rnp};
  rc = rnp->input_from_memory(&in.h, (const uint8_t*)data.data(), data.size(), false);
  if (!rc) rc = rnp->input_from_memory(&sig.h, (const uint8_t*)signature.data(), signature.size(), false);
  if (!rc) rc = rnp->op_verify_detached_create(&op.h, ffi.h, in.h, sig.h);
  if (rc) {
    out.signature = rnpText(rc);
    return out;
  }
  rnp_result_t exec = rnp->op_verify_execute(op.h);
  size_t sigs = 0;
  rnp->op_verify_get_signature_count(op.h, &sigs);
  if (sigs == 0) {
    out.signature = exec ? rnpText(exec) : "no signature found";
    return out;
  }
  // Valid means: one signature by the release key, over the bytes as they are.
  std::string problem;
  for (size_t i = 0; i < sigs; i++) {
    rnp_op_verify_signature_t s = nullptr;
    if (rnp->op_verify_get_signature_at(op.h, i, &s)) continue;
    rnp_result_t status = rnp->op_verify_signature_get_status(s);
    if (status != RNP_SUCCESS) {
      if (problem.empty()) problem = statusText(rnp, status);
      continue;
    }
    rnp_signature_handle_t handle = nullptr;
    char* type = nullptr;
    bool binary = false;
    if (!rnp->op_verify_signature_get_handle(s, &handle) && !rnp->signature_get_type(handle, &type))
      binary = type && std::strcmp(type, "binary") == 0;
    if (type) rnp->buffer_destroy(type);
    if (handle) rnp->signature_handle_destroy(handle);
    if (binary && exec == RNP_SUCCESS) return out;
    if (problem.empty()) problem = binary ? rnpText(exec) : "not a signature over the exact bytes";
  }
  out.signature = problem.empty() ? rnpText(exec) : problem;
  return out;
}

Error runWith(const Context& s) {
  std::ostream& out = s.out ? *s.out : std::cout;
  platform::removeFile(s.ownPath + ".old");

  auto index = get(s.base + kProgram + "/latest.json", kIndexLimit);
  if (!index.ok()) return index.error;
  std::string latest;
  {
    simdjson::dom::parser parser;
    simdjson::dom::element doc;
    std::string_view v;
    if (parser.parse(simdjson::padded_string(index.value)).get(doc) || doc["version"].get(v) || v.empty())
      return "cannot read latest.json";
    latest = std::string(v);
  }
  if (!newerVersion(latest, kVersion)) {
    out << kProgram << " " << kVersion << " is the latest version\n";
    out.flush();
    return std::nullopt;
  }
  const std::string releaseUrl = s.base + kProgram + "/" + latest + "/";
  out << "downloading " << kProgram << " " << latest << " ...\n";
  out.flush();
  // The index is not signed: what is installed follows the signed list only.
  auto list = get(releaseUrl + manifestName(latest), kManifestLimit);
  if (!list.ok()) return list.error;
  auto signature = get(releaseUrl + manifestName(latest) + ".asc", kSignatureLimit);
  if (!signature.ok()) return signature.error;
  SignatureCheck check = checkSignature(list.value, signature.value, s.keyBlock);
  if (check.keyRing) return check.keyRing;
  if (check.signature) return "signature NOT valid, nothing changed: " + *check.signature;
  out << "GPG signature of the Quillmark: valid\n";
  out.flush();

  auto release = parseManifest(list.value);
  if (!release.ok()) return release.error;
  const Manifest& m = release.value;
  const std::string& version = m.version;
  if (m.program != kProgram) return "the signed release list is for " + m.program + ", nothing changed";
  if (!newerVersion(version, kVersion))
    return "release " + version + " is not newer than " + kVersion + ", nothing changed";
  if (version != latest)
    return "the signed release is " + version + ", not " + latest + " as latest.json says, nothing changed";
  const ManifestAsset* entry = assetFor(m, platformName());
  if (!entry) return "release " + version + " has no program for " + platformName() + ", nothing changed";
  const std::string asset = assetName(version);
  if (entry->name != asset)
    return "the signed release names " + entry->name + ", not " + asset + ", nothing changed";

  auto body = get(releaseUrl + asset, kAssetLimit);
  if (!body.ok()) return body.error;
  if (!matchesDigest(*entry, body.value))
    return asset + " does not match its SHA-256 in the signed release list, nothing changed";

  std::string program = std::move(body.value);
  if (endsWith(asset, ".tar.gz")) {
    auto extracted = fromTarGz(program, kProgram);
    if (!extracted.ok()) return extracted.error;
    program = std::move(extracted.value);
  }
  // The new program must start here and be the version the list names.
  auto runsAsSigned = [&](const std::string& path) -> Error {
    auto answer = s.versionOf ? s.versionOf(path) : versionAnswer(path);
    if (!answer.ok()) return "the new program does not run here, nothing changed: " + *answer.error;
    if (answer.value != version)
      return "the new program says it is " + answer.value + ", not " + version + ", nothing changed";
    return std::nullopt;
  };
  if (Error e = replaceSelf(s.ownPath, program, runsAsSigned)) return e;
  out << kProgram << " updated: " << kVersion << " \xE2\x86\x92 " << version << "\n";
  out.flush();
  return std::nullopt;
}

}  // namespace update

Error runUpdate(std::ostream& out) {
  auto own = update::ownPath();
  if (!own.ok()) return own.error;
  update::Context s;
  s.ownPath = own.value;
  s.base = update::baseInForce();
  s.keyBlock = update::releaseKeyBlock();
  s.out = &out;
  return update::runWith(s);
}

Error runUpdate() { return runUpdate(std::cout); }

}  // namespace tessaro
