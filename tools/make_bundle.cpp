// Maker-side: packs a root data folder into the signed root bundle.
//
//   tessaro_make_bundle <data folder> <Ed25519 private key PEM> [output folder]
//
// Reads VERSION, os-roots.pem, stores/**.json and clients.json, writes roots.json.gz (gzip
// JSON {"version", "files"}) and roots.json.gz.sig (base64 Ed25519 signature
// over the exact gzip bytes), then checks the pair as the program will.
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "bundle/bundle.h"
#include "bundle/pack.h"
#include "platform/files.h"
#include "tls/tls.h"
#include "x509/pem.h"

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool writeFile(const fs::path& p, const std::string& s) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << s;
  return bool(f);
}

std::string trim(std::string s) {
  s.erase(0, s.find_first_not_of(" \t\r\n"));
  s.erase(s.find_last_not_of(" \t\r\n") + 1);
  return s;
}

std::string base64(const unsigned char* p, size_t n) {
  return tessaro::pem::base64Encode(tessaro::ByteView(p, n));
}

int fail(const std::string& why) {
  std::cerr << "tessaro_make_bundle: " << why << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  tessaro::tls::initOpenSSL();
  if (argc < 3 || argc > 4) {
    std::cerr << "usage: tessaro_make_bundle <data folder> <Ed25519 private key PEM> [output folder]\n";
    return 2;
  }
  fs::path data = argv[1], keyPath = argv[2], outDir = argc == 4 ? argv[3] : ".";

  std::string version = trim(readFile(data / "VERSION"));
  if (version.empty()) return fail("no VERSION in " + data.string());
  std::string pem = readFile(data / "os-roots.pem");
  if (pem.empty()) return fail("no os-roots.pem in " + data.string());
  std::vector<std::string> stores;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(data / "stores", ec); !ec && it != fs::end(it); it.increment(ec))
    if (it->is_regular_file() && it->path().extension() == ".json")
      stores.push_back(fs::relative(it->path(), data).generic_string());
  if (ec || stores.empty()) return fail("no store files under " + (data / "stores").string());
  std::sort(stores.begin(), stores.end());

  tessaro::DataFiles files{{"os-roots.pem", pem}};
  for (auto& s : stores) files[s] = readFile(data / s);
  // The client table travels with the roots: a bundle is the whole data set.
  if (fs::is_regular_file(data / "clients.json")) files["clients.json"] = readFile(data / "clients.json");
  auto packed = tessaro::gzipBytes(tessaro::bundleDocument(version, files));
  if (!packed.ok()) return fail(*packed.error);
  const std::string& bundle = packed.value;

  FILE* kf = tessaro::platform::openFile(tessaro::platform::utf8Path(keyPath), "r");
  EVP_PKEY* key = kf ? PEM_read_PrivateKey(kf, nullptr, nullptr, nullptr) : nullptr;
  if (kf) fclose(kf);
  if (!key || EVP_PKEY_id(key) != EVP_PKEY_ED25519) return fail("not an Ed25519 private key: " + keyPath.string());
  unsigned char pub[32];
  size_t pubLen = sizeof pub;
  auto sig = tessaro::signatureText(bundle, key);
  bool pubOK = EVP_PKEY_get_raw_public_key(key, pub, &pubLen) == 1;
  EVP_PKEY_free(key);
  if (!sig.ok() || !pubOK) return fail(sig.ok() ? "cannot read the public key" : *sig.error);
  std::string sigText = sig.value + "\n", publicKey = base64(pub, pubLen);

  auto check = tessaro::verifyBundleWithKey(bundle, sigText, publicKey);
  if (!check.ok()) return fail("the bundle does not verify: " + *check.error);
  fs::create_directories(outDir, ec);
  if (!writeFile(outDir / "roots.json.gz", bundle) || !writeFile(outDir / "roots.json.gz.sig", sigText))
    return fail("cannot write into " + outDir.string());
  std::cout << "version " << version << ", " << stores.size() << " store files, " << bundle.size() << " bytes\n"
            << "public key (cmake/bundle-key.pub): " << publicKey << "\n";
  if (publicKey != tessaro::bundleVerificationKey())
    std::cout << "note: this key is not the one built into this program\n";
  return 0;
}
