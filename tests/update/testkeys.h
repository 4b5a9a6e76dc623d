// End-to-end runs of tessaro_testkeys: the program built with keys made for
// the tests (see keygen/make_test_keys.cpp), so signed downloads can be tested
// whole. Without that build the tests using this header skip.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bundle/pack.h"
#include "support/tool.h"

namespace testkeys {

#if defined(TESSARO_TESTKEYS_BINARY) && defined(TESSARO_TESTKEYS_DIR)
inline bool available() { return true; }
inline std::string binary() { return TESSARO_TESTKEYS_BINARY; }
inline std::string keyFile(const std::string& name) { return std::string(TESSARO_TESTKEYS_DIR) + "/" + name; }
#else
inline bool available() { return false; }
inline std::string binary() { return ""; }
inline std::string keyFile(const std::string&) { return ""; }
#endif

// Runs `program` like testtool::run runs the built one.
inline testtool::Output run(const std::string& program, const std::vector<std::string>& args,
                            const testtool::TempDir& home, const std::map<std::string, std::string>& extra = {}) {
  testtool::Env env;
  env.program = program;
  env.vars = extra;
  return testtool::run(args, home, env);
}

// The signature file text of `data` made with the test bundle key.
inline std::string sign(const std::string& data) {
  FILE* f = fopen(keyFile("bundle-key.pem").c_str(), "r");
  EVP_PKEY* k = f ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr;
  if (f) fclose(f);
  std::string sig = tessaro::signatureText(data, k).value;
  EVP_PKEY_free(k);
  return sig + "\n";
}

}  // namespace testkeys
