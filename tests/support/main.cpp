// Every test program's main. The TLS peers and fixture commands the tests
// start (openssl s_server, s_client, req, gnutls-serv, node) are set up by
// the tests alone: the openssl program is the program's own OpenSSL build,
// and each peer reads a configuration of the tests' own, never the
// machine's policy (which may drop DHE, groups or SHA-1).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tls/tls.h"

int main(int argc, char** argv) {
  // As the program's own main: the library reads no configuration file.
  tessaro::tls::initOpenSSL();
  testing::InitGoogleTest(&argc, argv);
#ifdef TESSARO_OPENSSL_BIN_DIR
  const char* path = std::getenv("PATH");
  setenv("PATH", (std::string(TESSARO_OPENSSL_BIN_DIR) + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
  setenv("OPENSSL_CONF", TESSARO_SOURCE_DIR "/tests/support/peers/openssl.cnf", 1);
  setenv("GNUTLS_SYSTEM_PRIORITY_FILE", TESSARO_SOURCE_DIR "/tests/support/peers/gnutls.cfg", 1);
#endif
  return RUN_ALL_TESTS();
}
