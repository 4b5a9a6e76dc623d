// The driver against local servers: -name as SNI and name checked, own roots
// (-roots) for an internal chain, -fix and -save-chain from what was served.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <cstdio>

#include "../tls/test_servers.h"
#include "support/certgen.h"
#include "support/tool.h"

using namespace testcert;
using testtool::run;
using testtool::TempDir;

namespace {

std::string sh(const std::string& cmd) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

// A server identity made of given certificates.
testsrv::Identity served(const TempDir& dir, const std::string& tag, const std::vector<Cert>& chain, const Key& key) {
  testsrv::Identity id(dir);
  id.certFile = dir.write(tag + "-cert.pem", pem(chain.front()));
  id.chainFile = dir.write(tag + "-chain.pem", pemAll(std::vector<Cert>(chain.begin() + 1, chain.end())));
  id.keyFile = dir.write(tag + "-key.pem", keyPEM(key));
  return id;
}

Cert leafFor(const std::string& dns, const Issuer& issuer, const Key& key) {
  CertSpec s;
  s.subject = {{"CN", dns}};
  s.key = key;
  s.dns = {dns};
  s.ekus = {"serverAuth"};
  s.scts = 2;
  return issue(s, &issuer);
}

}  // namespace

TEST(ServerTarget, NameIsTheSNIAndTheNameChecked) {
  TempDir home;
  Issuer ca = makeCA("SNI Test CA");
  Key key = rsaKey(2048);
  testsrv::Identity def = served(home, "default", {leafFor("default.test", ca, key), ca.cert}, key);
  Cert alt = leafFor("www.alt.test", ca, key);
  std::string altCert = home.write("alt.pem", pem(alt)), altKey = home.write("alt.key", keyPEM(key));
  testsrv::SServer srv(def, {"-servername", "www.alt.test", "-cert2", altCert, "-key2", altKey});
  ASSERT_FALSE(srv.port().empty()) << srv.log();
  std::string target = "127.0.0.1:" + srv.port();

  // The name given is sent, so the server picks the certificate for it, and checked.
  auto o = run({"-offline", "-json", "-name", "www.alt.test", target}, home);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("\"target\": \"" + target + "\""), std::string::npos);
  EXPECT_NE(o.out.find("\"sha256\": \"" + alt->fingerprint() + "\""), std::string::npos) << "the SNI certificate";
  EXPECT_NE(o.out.find("\"text\": \"the certificate covers www.alt.test\""), std::string::npos);
  EXPECT_NE(o.out.find("\"domain\": \"alt.test\""), std::string::npos)
      << "CT asks for the name, not the address\n" << o.out.substr(o.out.find("\"checks\""));

  // A name the served certificate does not cover: first screen, and the check.
  auto bad = run({"-offline", "-no-ct", "-name", "mail.other.test", target}, home, testtool::wideTerminal());
  ASSERT_EQ(bad.status, 0) << bad.err;
  size_t line = bad.out.find("\n              \u2717 the certificate does NOT cover mail.other.test (it covers: default.test)\n");
  EXPECT_NE(line, std::string::npos) << bad.out;
  EXPECT_LT(line, bad.out.find("WHO IS LEFT OUT"));

  // An address is checked against the certificate's iPAddress names: this one has none.
  auto ip = run({"-offline", "-json", "-no-ct", target}, home);
  EXPECT_NE(ip.out.find("\"text\": \"the certificate does NOT cover 127.0.0.1 (it covers: )\""), std::string::npos)
      << ip.out.substr(ip.out.find("\"checks\""));

  // A file: -name is the name checked.
  std::string file = home.write("alt-leaf.pem", pem(alt));
  auto f = run({"-offline", "-json", "-name", "www.alt.test", file}, home);
  EXPECT_NE(f.out.find("\"key\": \"c_name_ok\""), std::string::npos) << f.out.substr(0, 400);
  f = run({"-offline", "-json", "-name", "alt.test", file}, home);
  EXPECT_NE(f.out.find("\"key\": \"c_name_bad\""), std::string::npos);
  f = run({"-offline", "-json", file}, home);
  EXPECT_EQ(f.out.find("c_name_"), std::string::npos);
}

TEST(ServerTarget, AnAddressIsCheckedAgainstTheIPAddressNames) {
  TempDir home;
  Issuer ca = makeCA("IP Test CA");
  Key key = rsaKey(2048);
  CertSpec s;
  s.subject = {{"CN", "127.0.0.1"}};
  s.key = key;
  s.ips = {"127.0.0.1"};
  s.ekus = {"serverAuth"};
  testsrv::Identity id = served(home, "ip", {issue(s, &ca), ca.cert}, key);
  testsrv::SServer srv(id, {});
  ASSERT_FALSE(srv.port().empty()) << srv.log();
  std::string target = "127.0.0.1:" + srv.port();
  auto o = run({"-offline", "-json", "-no-ct", target}, home);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("\"text\": \"the certificate covers 127.0.0.1\""), std::string::npos);
  // -name takes an address too, checked the same way (and never sent as SNI).
  auto other = run({"-offline", "-json", "-no-ct", "-name", "192.0.2.1", target}, home);
  ASSERT_EQ(other.status, 0) << other.err;
  EXPECT_NE(other.out.find("\"text\": \"the certificate does NOT cover 192.0.2.1 (it covers: 127.0.0.1)\""),
            std::string::npos);
}

TEST(ServerTarget, OwnRootsForAnInternalChain) {
  TempDir home;
  Issuer root = makeCA("Internal Root CA");
  Issuer issuing = makeCA("Internal Issuing CA", &root);
  Key key = rsaKey(2048);
  Cert leaf = leafFor("intranet.test", issuing, key);
  // The server forgets its intermediate: -fix must add it, found in the -roots file.
  testsrv::Identity id = served(home, "intranet", {leaf, issuing.cert}, key);
  testsrv::SServer srv(id, {});
  ASSERT_FALSE(srv.port().empty()) << srv.log();
  std::string target = "localhost:" + srv.port();
  std::string roots = home.write("roots.pem", pem(root.cert));
  std::string fixed = home.file("fixed.pem"), sent = home.file("sent.pem");

  auto o = run({"-offline", "-json", "-no-ct", "-name", "intranet.test", "-roots", roots, "-fix", fixed,
                "-save-chain", sent, "-require", "own", target},
               home);
  ASSERT_EQ(o.status, 0) << o.err;
  simdjson::dom::parser p;
  simdjson::dom::element doc;
  ASSERT_EQ(p.parse(o.out).get(doc), simdjson::SUCCESS);
  simdjson::dom::array coverage;
  ASSERT_EQ(doc["coverage"].get(coverage), simdjson::SUCCESS);
  ASSERT_GT(coverage.size(), 1u);
  size_t i = 0;
  for (auto row : coverage) {
    bool last = ++i == coverage.size();
    EXPECT_EQ(std::string_view(row["family"]) == "own", last) << "own roots come last";
    if (last) {
      EXPECT_EQ(std::string_view(row["label"]), "own roots");
      EXPECT_EQ(std::string_view(row["served"]), "trusted");
      EXPECT_EQ(std::string_view(row["root"]), "Internal Root CA");
    } else {
      EXPECT_EQ(std::string_view(row["full"]), "not-trusted") << "own roots never count for " << row["label"];
    }
  }
  simdjson::dom::array families;
  ASSERT_EQ(doc["who_is_left_out"].get(families), simdjson::SUCCESS);
  EXPECT_EQ(std::string_view(families.at(families.size() - 1)["name"]), "Own roots");
  EXPECT_EQ(std::string_view(families.at(families.size() - 1)["state"]), "all");

  EXPECT_EQ(testtool::readFile(sent), pem(leaf) + pem(issuing.cert)) << "exactly as sent";
  EXPECT_EQ(testtool::readFile(fixed), pem(leaf) + pem(issuing.cert));
  std::string verify = sh("openssl verify -CAfile " + roots + " -untrusted " + fixed + " " + fixed);
  EXPECT_NE(verify.find(fixed + ": OK"), std::string::npos) << verify;

  // Without the intermediate served, the own store (served chain, as Linux) does not trust it.
  testsrv::Identity bare = served(home, "bare", {leaf, root.cert}, key);
  testsrv::SServer alone(bare, {});
  auto b = run({"-offline", "-no-ct", "-roots", roots, "-require", "own", "localhost:" + alone.port()}, home);
  EXPECT_EQ(b.status, 3) << b.err;
  EXPECT_NE(b.err.find("tessaro: require own: own roots not trusted"), std::string::npos) << b.err;
}
