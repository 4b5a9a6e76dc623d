// The TLS client against loopback servers: hybrid groups through our provider
// on both sides, server name rules, chain order, time limit and errors.
#include "tls/tls.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <chrono>

#include "test_servers.h"

using namespace tessaro;
using namespace std::chrono_literals;

namespace {

struct Fixture : ::testing::Test {
  testtool::TempDir dir;
  testsrv::Identity id{dir};
};

using TLSClient = Fixture;

TEST_F(TLSClient, ProbeLibraryOffersTheHybridGroups) {
  tls::Library& lib = tls::clientLibrary();
  ASSERT_TRUE(lib.hasHybridGroups());
  SSL_CTX* ctx = SSL_CTX_new_ex(lib.ctx(), nullptr, TLS_client_method());
  ASSERT_NE(ctx, nullptr);  // fails when a TLS-GROUP field is missing
  EXPECT_EQ(SSL_CTX_set1_groups_list(ctx, "X25519MLKEM768:SecP256r1MLKEM768:SecP384r1MLKEM1024:X25519"), 1);
  SSL_CTX_free(ctx);
}

struct HybridCase {
  const char* serverGroups;
  std::vector<uint16_t> offer;  // empty: the default offer
  uint16_t want;
};

TEST_F(TLSClient, NegotiatesEveryHybridGroupWithOurProviderOnBothSides) {
  tls::Library serverLib(true);
  ASSERT_TRUE(serverLib.hasHybridGroups());
  const HybridCase cases[] = {
      {"X25519MLKEM768", {}, tls::kX25519MLKEM768},
      {"SecP256r1MLKEM768", {tls::kSecP256r1MLKEM768}, tls::kSecP256r1MLKEM768},
      {"SecP384r1MLKEM1024", {tls::kSecP384r1MLKEM1024}, tls::kSecP384r1MLKEM1024},
      // The default offer sends a share for X25519MLKEM768 only: these need a HelloRetryRequest.
      {"SecP256r1MLKEM768", {}, tls::kSecP256r1MLKEM768},
      {"SecP384r1MLKEM1024:X25519", {}, tls::kSecP384r1MLKEM1024},
  };
  for (const auto& c : cases) {
    testsrv::TLSServer srv(id, {.lib = &serverLib, .groups = c.serverGroups});
    ASSERT_TRUE(srv.ok());
    tls::Settings st;
    st.groups = c.offer;
    auto conn = tls::dialTLS("127.0.0.1", srv.port(), st, 5s);
    ASSERT_TRUE(conn.ok()) << c.serverGroups << ": " << *conn.error;
    EXPECT_EQ(conn.value->group(), c.want) << c.serverGroups;
    EXPECT_EQ(conn.value->version(), 0x0304);
  }
}

TEST_F(TLSClient, ServerWithoutHybridsGetsX25519AfterRetry) {
  testsrv::TLSServer srv(id, {});
  ASSERT_TRUE(srv.ok());
  auto conn = tls::dialTLS("127.0.0.1", srv.port(), {}, 5s);
  ASSERT_TRUE(conn.ok()) << *conn.error;
  EXPECT_EQ(conn.value->group(), tls::kX25519);

  tls::Settings pqOnly;
  pqOnly.groups = {tls::kX25519MLKEM768};
  pqOnly.minVersion = 0x0304;
  EXPECT_FALSE(tls::dialTLS("127.0.0.1", srv.port(), pqOnly, 5s).ok());
}

TEST_F(TLSClient, SendsServerNameOnlyForNames) {
  struct Case {
    const char *bind, *host, *sni, *address;
  };
  for (Case c : {Case{"127.0.0.1", "localhost", "localhost", "127.0.0.1:"},
                 Case{"127.0.0.1", "127.0.0.1", "", "127.0.0.1:"}, Case{"::1", "::1", "", "[::1]:"}}) {
    testsrv::TLSServer srv(id, {.bind = c.bind});
    ASSERT_TRUE(srv.ok());
    auto conn = tls::dialTLS(c.host, srv.port(), {}, 5s);
    ASSERT_TRUE(conn.ok()) << c.host << ": " << *conn.error;
    EXPECT_EQ(conn.value->remoteAddress(), c.address + srv.port());
    conn.value->close();
    auto seen = srv.seen(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].sni, c.sni) << c.host;
  }
}

TEST_F(TLSClient, KeepsThePeerChainInTheOrderSent) {
  testsrv::TLSServer srv(id, {.extraChain = {id.ca.cert}});
  ASSERT_TRUE(srv.ok());
  auto conn = tls::dialTLS("127.0.0.1", srv.port(), {}, 5s);
  ASSERT_TRUE(conn.ok()) << *conn.error;
  const auto& chain = conn.value->peerCertificates();
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0]->fingerprint(), id.leaf->fingerprint());
  EXPECT_EQ(chain[1]->fingerprint(), id.ca.cert->fingerprint());
}

TEST_F(TLSClient, OneTimeLimitForConnectAndHandshake) {
  // Accepts and never answers; and a listener that never accepts at all.
  testsrv::RawServer silent([](int fd, int) {
    char b[4096];
    while (read(fd, b, sizeof b) > 0) {
    }
  });
  testsrv::RawServer backlog(nullptr, "127.0.0.1", false);
  for (const std::string& port : {silent.port(), backlog.port()}) {
    auto start = std::chrono::steady_clock::now();
    auto conn = tls::dialTLS("127.0.0.1", port, {}, 300ms);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(conn.ok());
    EXPECT_NE(conn.error->find("i/o timeout"), std::string::npos) << *conn.error;
    EXPECT_LT(took, 3s);
  }
}

// A server that holds back its Finished: a TLS 1.2 handshake told to end
// after the server's first flight is done without it and knows what was
// negotiated; TLS 1.3 (the server's Finished in that flight) and the full
// handshake are unaffected.
TEST_F(TLSClient, EndsAfterTheServersFirstFlightWhenAsked) {
  struct Case {
    int maxVersion;
    bool early;
    bool ok;
  };
  for (Case c : {Case{TLS1_2_VERSION, true, true}, Case{TLS1_2_VERSION, false, false},
                 Case{TLS1_3_VERSION, true, true}}) {
    testsrv::TLSServer srv(id, {.groups = "P-384", .maxVersion = c.maxVersion, .holdFinished = 2s});
    ASSERT_TRUE(srv.ok());
    tls::Settings st;
    st.groups = {tls::kX25519, tls::kP384};
    st.endAfterServerFlight = c.early;
    tls::Failure why = tls::Failure::None;
    auto conn = tls::dialTLS("127.0.0.1", srv.port(), st, 1200ms, &why);
    ASSERT_EQ(conn.ok(), c.ok) << c.maxVersion << " " << c.early << ": " << (conn.ok() ? "" : *conn.error);
    if (!c.ok) {
      EXPECT_EQ(why, tls::Failure::Timeout);
      continue;
    }
    EXPECT_EQ(conn.value->version(), c.maxVersion);
    EXPECT_EQ(conn.value->group(), tls::kP384);
    EXPECT_EQ(conn.value->suite(), c.maxVersion == TLS1_3_VERSION ? 0x1302 : 0xC02F);
    EXPECT_EQ(conn.value->kex(), c.maxVersion == TLS1_3_VERSION ? tls::Kex::TLS13 : tls::Kex::ECDHE);
    EXPECT_GT(conn.value->tempKeyBits(), 0);
    conn.value->close();
  }
}

// Asked to end at a HelloRetryRequest: the group the server asks for, and
// the server never gets a second ClientHello; a server that takes the first
// group completes the handshake as always, one that takes neither refuses.
TEST_F(TLSClient, EndsAtAHelloRetryRequestWhenAsked) {
  tls::Library withHybrids(true);
  struct Case {
    const char* serverGroups;
    bool ok;
    uint16_t retryGroup, group;
  };
  for (Case c : {Case{"ffdhe3072:X25519", true, 257, 0}, Case{"P-256", false, 0, 0},
                 Case{"SecP384r1MLKEM1024:ffdhe3072", true, 0, tls::kSecP384r1MLKEM1024}}) {
    testsrv::TLSServer srv(id, {.lib = &withHybrids, .groups = c.serverGroups, .minVersion = TLS1_3_VERSION});
    ASSERT_TRUE(srv.ok());
    tls::Settings st;
    st.groups = {tls::kSecP384r1MLKEM1024, 257};
    st.endAtHelloRetry = true;
    tls::Failure why = tls::Failure::None;
    auto conn = tls::dialTLS("127.0.0.1", srv.port(), st, 5s, &why);
    ASSERT_EQ(conn.ok(), c.ok) << c.serverGroups << ": " << (conn.ok() ? "" : *conn.error);
    if (!c.ok) {
      EXPECT_EQ(why, tls::Failure::Refused) << c.serverGroups;
      continue;
    }
    EXPECT_EQ(conn.value->retryGroup(), c.retryGroup) << c.serverGroups;
    if (c.group) {
      EXPECT_EQ(conn.value->group(), c.group) << c.serverGroups;
    }
    conn.value->close();
    auto seen = srv.seen(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].completed, c.retryGroup == 0) << c.serverGroups;
  }
}

// A HelloRetryRequest as a server sends it: ServerHello with the fixed
// random, a session id, TLS_AES_256_GCM_SHA384, supported_versions and
// key_share naming `group`.
std::string helloRetry(uint16_t group, unsigned char firstRandomByte = 0xCF) {
  const unsigned char random[32] = {0xCF, 0x21, 0xAD, 0x74, 0xE5, 0x9A, 0x61, 0x11, 0xBE, 0x1D, 0x8C,
                                    0x02, 0x1E, 0x65, 0xB8, 0x91, 0xC2, 0xA2, 0x11, 0x16, 0x7A, 0xBB,
                                    0x8C, 0x5E, 0x07, 0x9E, 0x09, 0xE2, 0xC8, 0xA8, 0x33, 0x9C};
  std::string body = {0x03, 0x03};
  body.append(reinterpret_cast<const char*>(random), 32);
  body[2] = char(firstRandomByte);
  body += char(32);
  body += std::string(32, '\x11');
  body += {0x13, 0x02, 0x00};
  std::string ext = {0x00, 0x2B, 0x00, 0x02, 0x03, 0x04, 0x00, 0x33, 0x00, 0x02, char(group >> 8), char(group)};
  body += {char(ext.size() >> 8), char(ext.size())};
  body += ext;
  return std::string{0x02, 0x00, char(body.size() >> 8), char(body.size())} + body;
}

uint16_t retryGroupOf(const std::string& m) {
  return tls::helloRetryGroup(reinterpret_cast<const unsigned char*>(m.data()), m.size());
}

TEST(HelloRetry, ReadsTheGroupAskedForAndNothingElse) {
  const std::string hrr = helloRetry(257);
  EXPECT_EQ(retryGroupOf(hrr), 257);
  EXPECT_EQ(retryGroupOf(helloRetry(257, 0xCE)), 0) << "a ServerHello of another random";
  for (size_t n = 0; n < hrr.size(); n++) EXPECT_EQ(retryGroupOf(hrr.substr(0, n)), 0) << "cut at " << n;
  std::string overrun = hrr;
  overrun[overrun.size() - 4] = char(0x7F);  // key_share claims more than the message holds
  EXPECT_EQ(retryGroupOf(overrun), 0);
  std::string other = hrr;
  other[0] = 0x0B;  // a Certificate message
  EXPECT_EQ(retryGroupOf(other), 0);
}

TEST_F(TLSClient, ReportsRefusedConnections) {
  std::string port;
  {
    testsrv::RawServer gone(nullptr, "127.0.0.1", false);
    port = gone.port();
  }
  auto conn = tls::dialTLS("127.0.0.1", port, {}, 2s);
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(*conn.error, "dial tcp 127.0.0.1:" + port + ": connect: connection refused");
}

// Which suites of the probe's full list this OpenSSL build can really offer.
TEST(TLSSuites, LegacyBuildOffersAESButMayLackRC4And3DES) {
  tls::Library& lib = tls::clientLibrary();
  SSL_CTX* ctx = SSL_CTX_new_ex(lib.ctx(), nullptr, TLS_client_method());
  ASSERT_NE(ctx, nullptr);
  SSL_CTX_set_security_level(ctx, 0);
  std::vector<uint16_t> all = tls::legacySuites();
  all.insert(all.end(), tls::currentSuites().begin(), tls::currentSuites().end());
  std::string list;
  for (uint16_t c : all) list += (list.empty() ? "" : ":") + tls::suiteName(c);
  ASSERT_EQ(SSL_CTX_set_cipher_list(ctx, list.c_str()), 1);
  std::set<uint16_t> offered;
  STACK_OF(SSL_CIPHER)* ciphers = SSL_CTX_get_ciphers(ctx);
  for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); i++)
    offered.insert(uint16_t(SSL_CIPHER_get_protocol_id(sk_SSL_CIPHER_value(ciphers, i))));
  std::string missing;
  for (uint16_t c : all)
    if (!offered.count(c)) missing += " " + tls::suiteName(c);
  std::cout << "suites of the full list this build cannot offer:" << (missing.empty() ? " none" : missing) << "\n";
  for (uint16_t c : {0x002F, 0x0035, 0x003C, 0x009C, 0x009D, 0xC023, 0xC027, 0xC013, 0xC02F, 0xCCA8})
    EXPECT_TRUE(offered.count(c)) << tls::suiteName(c);
  SSL_CTX_free(ctx);
}

}  // namespace
