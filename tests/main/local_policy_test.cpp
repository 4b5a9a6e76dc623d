// The machine's OpenSSL policy cannot change an answer: the same servers and
// the same certificate file give the same record with no configuration and
// with a restrictive one like a distribution's (no DHE, fewer groups, TLS 1.2
// at least, no SHA-1 signatures).
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "../tls/test_servers.h"
#include "support/certgen.h"
#include "support/tool.h"

using namespace testcert;
using testtool::run;
using testtool::TempDir;

namespace {

const char* kRestrictive = R"(openssl_conf = policy_init
nodejs_conf = policy_init

[policy_init]
ssl_conf = ssl_sect

[ssl_sect]
system_default = system_default_sect

[system_default_sect]
CipherString = DEFAULT:!kDHE:!kDHEPSK:!aDSS
Groups = P-384:P-521:P-256:X25519
MinProtocol = TLSv1.2
SignatureAlgorithms = ECDSA+SHA256:ECDSA+SHA384:rsa_pss_rsae_sha256:rsa_pss_rsae_sha384:RSA+SHA256:RSA+SHA384
)";

// The run's time, and the days to expiry counted from it.
std::string timeless(const std::string& json) {
  static const std::regex time("\"time\": \"[^\"]*\""), days("expires in [0-9]+ days"),
      count("\"days\": [0-9]+");
  std::string out = std::regex_replace(std::regex_replace(json, time, "\"time\": \"\""), days, "expires in N days");
  return std::regex_replace(out, count, "\"days\": N");
}

// The first line where two records part, rather than both whole.
std::string firstDifference(const std::string& a, const std::string& b) {
  std::istringstream x(a), y(b);
  std::string lx, ly;
  for (int n = 1;; n++) {
    bool gx = bool(std::getline(x, lx)), gy = bool(std::getline(y, ly));
    if (!gx && !gy) return "";
    if (!gx || !gy || lx != ly)
      return "line " + std::to_string(n) + ":\n  " + (gx ? lx : "(end)") + "\n  " + (gy ? ly : "(end)");
  }
}

}  // namespace

TEST(LocalPolicy, CannotChangeTheAnswer) {
  TempDir home;
  Issuer root = makeCA("Policy Test Root");
  CertSpec inter;
  inter.subject = {{"CN", "Policy Test SHA-1 Intermediate"}};
  inter.ca = true;
  inter.digest = "SHA1";
  inter.key = rsaKey(2048);
  Issuer sha1{issue(inter, &root), inter.key};
  CertSpec leafSpec;
  leafSpec.subject = {{"CN", "policy.test"}};
  leafSpec.key = rsaKey(2048);
  leafSpec.dns = {"policy.test", "localhost"};
  leafSpec.ekus = {"serverAuth"};
  Cert leaf = issue(leafSpec, &sha1);
  testsrv::Identity id(home);
  id.certFile = home.write("leaf.pem", pem(leaf));
  id.chainFile = home.write("chain.pem", pem(sha1.cert));
  id.keyFile = home.write("leaf.key", keyPEM(leafSpec.key));
  std::string chainFile = home.write("served.pem", pem(leaf) + pem(sha1.cert));
  std::string roots = home.write("roots.pem", pem(root.cert));

  std::string dh = home.file("dh.pem");
  std::string params = "openssl genpkey -genparam -algorithm DH -pkeyopt group:ffdhe2048 -out " + dh;
  ASSERT_EQ(system(params.c_str()), 0);
  // Everything the policy drops: TLS 1.0 and 1.1, DHE, X448 and ffdhe2048 ...
  testsrv::SServer wide(id, {"-cipher", "ALL:@SECLEVEL=0", "-dhparam", dh, "-groups", "X448:ffdhe2048:X25519"});
  // ... and SHA-1 signatures alone: the probe sets every other setting per
  // handshake, but no signature algorithms, so a policy's would stand.
  testsrv::SServer sha1Only(id, {"-tls1_2", "-sigalgs", "RSA+SHA1", "-cipher",
                                 "ECDHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES128-GCM-SHA256:@SECLEVEL=0", "-dhparam", dh});
  ASSERT_FALSE(wide.port().empty()) << wide.log();
  ASSERT_FALSE(sha1Only.port().empty()) << sha1Only.log();

  std::string none = home.write("empty.cnf", ""), restrictive = home.write("restrictive.cnf", kRestrictive);
  struct Case {
    std::string target;
    std::vector<std::string> shows;  // in the record, where the policy would take it away
  };
  const Case cases[] = {
      {"localhost:" + wide.port(), {"\"TLS 1.0\"", "\"TLS 1.1\"", "\"DHE-RSA-AES128-GCM-SHA256\"", "\"X448\"",
                                    "\"ffdhe2048\"", "\"dh_bits\": 2048"}},
      {"localhost:" + sha1Only.port(), {"\"tls_version\": \"TLS 1.2\"", "\"DHE-RSA-AES128-GCM-SHA256\""}},
      {chainFile, {"\"c_sha1\""}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-offline", "-no-ct", "-json", "-roots", roots, c.target};
    auto plain = run(args, home, {.vars = {{"OPENSSL_CONF", none}}});
    auto policed = run(args, home, {.vars = {{"OPENSSL_CONF", restrictive}}});
    ASSERT_EQ(plain.status, 0) << c.target << ": " << plain.err;
    for (const auto& part : c.shows) EXPECT_NE(plain.out.find(part), std::string::npos) << c.target << ": " << part;
    EXPECT_EQ(policed.status, plain.status) << c.target << ": " << policed.err;
    EXPECT_EQ(policed.err, plain.err) << c.target;
    EXPECT_EQ(firstDifference(timeless(plain.out), timeless(policed.out)), "") << c.target;
  }
}
