// Linux verdicts against Debian's packaged OpenSSL (openssl and libssl3 as
// Debian 12 ships them, with its stock openssl.cnf; scripts/deps
// debian-openssl): each chain served by `openssl s_server` on loopback and
// judged by its `openssl s_client -verify_return_error`, and every row of the
// rule tables judged by its `openssl verify`, against the Linux stores.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>

#include "store/store_fixture.h"
#include "support/certgen.h"
#include "support/tool.h"
#include "tls/test_servers.h"
#include "verify/rule_table.h"
#include "verify/verify.h"

using namespace tessaro;
using testcert::CertSpec;
using testcert::Issuer;

namespace {

CertSpec certSpecFor(const std::string& cn, bool ca) {
  CertSpec s;
  s.subject = {{"CN", cn}};
  s.key = testcert::ecKey();
  s.ca = ca;
  if (!ca) {
    s.dns = {"localhost"};
    s.ekus = {"serverAuth"};
  }
  return s;
}

struct Row {
  const char* what;
  std::function<void(CertSpec& root, CertSpec& mid, CertSpec& leaf)> tweak;
  bool tls12 = false;  // a DSA or P-224 leaf has no TLS 1.3 signature scheme
};

// s_client's verdict: true when it verified the chain and finished the
// handshake. `tls12`: a DSA or P-224 leaf needs suites and groups the stock
// client does not offer, so it offers every one at the level Debian
// compiles in (2); a key below that level still ends the handshake.
bool clientAccepts(const std::string& port, const std::string& rootFile, bool tls12, std::string& log) {
  std::vector<std::string> argv = {TESSARO_DEBIAN_OPENSSL, "s_client", "-connect", "127.0.0.1:" + port,
                                   "-verify_return_error", "-CAfile", rootFile, "-verify_hostname", "localhost",
                                   "-servername", "localhost"};
  if (tls12) argv.insert(argv.end(), {"-tls1_2", "-cipher", "ALL:@SECLEVEL=2", "-groups", "P-256:P-224:P-192"});
  testsrv::Child client(argv);
  std::string verdict = client.waitFor("Verify return code", 15);
  log = client.log();
  bool handshake = log.find("no peer certificate available") == std::string::npos &&
                   log.find("Cipher is (NONE)") == std::string::npos;
  return handshake && verdict.find("Verify return code: 0 (ok)") != std::string::npos;
}

// One chain served by s_server and judged by s_client and by the store.
void compare(const Row& row, const std::string& storePath) {
  CertSpec r = certSpecFor("Strength Root", true), m = certSpecFor("Strength Mid", true), l = certSpecFor("localhost", false);
  row.tweak(r, m, l);
  Issuer root{testcert::issue(r), r.key};
  Issuer mid{testcert::issue(m, &root), m.key};
  Cert leaf = testcert::issue(l, &mid);

  RootData data = fixture::rootData({{storePath, "linux", {fixture::Entry{root.cert}}}}, {root.cert});
  StoreVerdict ours = verifyOn(leaf, CandidatePool{{mid.cert}}, data.stores()[0], testcert::now(), "en");

  testtool::TempDir dir;
  testsrv::Identity id(dir);
  id.certFile = dir.write("leaf.pem", testcert::pem(leaf));
  id.keyFile = dir.write("leaf.key", testcert::keyPEM(l.key));
  id.chainFile = dir.write("mid.pem", testcert::pem(mid.cert));
  std::vector<std::string> extra = {"-cipher", "ALL:@SECLEVEL=0"};
  if (row.tls12) extra.push_back("-tls1_2");
  testsrv::SServer server(id, extra);
  ASSERT_FALSE(server.port().empty()) << row.what << "\n" << server.log();
  std::string log;
  bool accepts = clientAccepts(server.port(), dir.write("root.pem", testcert::pem(root.cert)), row.tls12, log);
  EXPECT_EQ(ours.Verdict, accepts ? "trusted" : "not-trusted") << row.what << "\n" << log;
}

}  // namespace

TEST(StrengthServers, TheLinuxVerdictIsDebiansOpenSSLClients) {
  auto sha1 = [](CertSpec& s) { s.digest = "SHA1"; };
  Row rows[] = {
      {"ECDSA P-256 throughout", [](CertSpec&, CertSpec&, CertSpec&) {}},
      {"leaf RSA 1024", [](CertSpec&, CertSpec&, CertSpec& l) { l.key = testcert::rsaKey(1024); }},
      {"leaf RSA 2048", [](CertSpec&, CertSpec&, CertSpec& l) { l.key = testcert::rsaKey(2048); }},
      {"leaf ECDSA P-224", [](CertSpec&, CertSpec&, CertSpec& l) { l.key = testcert::ecKey("P-224"); }, true},
      {"leaf ECDSA P-192", [](CertSpec&, CertSpec&, CertSpec& l) { l.key = testcert::ecKey("P-192"); }, true},
      {"leaf DSA 1024", [](CertSpec&, CertSpec&, CertSpec& l) { l.key = testcert::dsaKey(1024); }, true},
      {"leaf DSA 2048", [](CertSpec&, CertSpec&, CertSpec& l) { l.key = testcert::dsaKey(2048); }, true},
      {"intermediate RSA 1024", [](CertSpec&, CertSpec& m, CertSpec&) { m.key = testcert::rsaKey(1024); }},
      {"root RSA 1024", [](CertSpec& r, CertSpec&, CertSpec&) { r.key = testcert::rsaKey(1024); }},
      {"leaf signed with SHA-1", [&](CertSpec&, CertSpec&, CertSpec& l) { sha1(l); }},
      {"intermediate signed with SHA-1", [&](CertSpec&, CertSpec& m, CertSpec&) { sha1(m); }},
      {"root self-signed with SHA-1", [&](CertSpec& r, CertSpec&, CertSpec&) { sha1(r); }},
  };
  for (const Row& row : rows) compare(row, "stores/linux/current.json");
}

// The forms Debian's OpenSSL reads its own way (crypto/x509/v3_purp.c,
// x509_vfy.c), on a Debian store.
TEST(FormServers, TheDebianVerdictIsDebiansOpenSSLClients) {
  auto leafExt = [](std::string ext, std::string value) {
    return [=](CertSpec&, CertSpec&, CertSpec& l) { l.extensions.push_back({ext, value}); };
  };
  auto bareRoot = [](std::string keyUsage) {
    return [=](CertSpec& r, CertSpec&, CertSpec&) {
      r.ca = false;
      if (!keyUsage.empty()) r.extensions.push_back({"keyUsage", keyUsage});
    };
  };
  Row rows[] = {
      {"critical authority key identifier", leafExt("2.5.29.35", "critical,DER:30:06:80:04:01:02:03:04")},
      {"critical subject key identifier", leafExt("2.5.29.14", "critical,DER:04:04:01:02:03:04")},
      {"critical CRL distribution points", leafExt("crlDistributionPoints", "critical,URI:http://crl.test/c.crl")},
      {"critical certificate policies", leafExt("2.5.29.32", "critical,DER:30:0A:30:08:06:06:67:81:0C:01:02:01")},
      {"authorityInfoAccess that does not decode", leafExt("1.3.6.1.5.5.7.1.1", "DER:30:03:02:01:01")},
      {"empty subject, SAN not critical", [](CertSpec&, CertSpec&, CertSpec& l) { l.subjectDER = {0x30, 0x00}; }},
      {"intermediate with an empty nameConstraints",
       [](CertSpec&, CertSpec& m, CertSpec&) { m.extensions.push_back({"2.5.29.30", "critical,DER:30:00"}); }},
      {"v1 root", [](CertSpec& r, CertSpec&, CertSpec&) { r.ca = false, r.v1 = true; }},
      {"v3 root without basicConstraints", bareRoot("")},
      {"v3 root without basicConstraints, keyUsage keyCertSign", bareRoot("critical,keyCertSign")},
  };
  for (const Row& row : rows) compare(row, "stores/linux/debian-12.json");
}

namespace {

// Debian's `openssl verify` on the chain, with `flags` before the files.
bool verifyAccepts(const ruletable::Chain& c, const std::vector<std::string>& flags, std::string& out) {
  testtool::TempDir dir;
  std::vector<std::string> args = {"verify"};
  args.insert(args.end(), flags.begin(), flags.end());
  std::string mids;
  for (const Cert& m : c.mids) mids += testcert::pem(m);
  args.insert(args.end(), {"-CAfile", dir.write("root.pem", testcert::pem(c.root)), "-untrusted",
                           dir.write("mid.pem", mids), dir.write("leaf.pem", testcert::pem(c.leaf))});
  testtool::Env env;
  env.program = TESSARO_DEBIAN_OPENSSL;
  testtool::Output o = testtool::run(args, dir, env);
  out = o.out + o.err;
  return o.status == 0;
}

// Every row of a rule table on the Linux stores against `openssl verify`.
// With its default flags it applies no security level (no auth_level);
// a TLS client applies the library's (2, compiled in): `-auth_level 2`
// gives the verdict Debian's s_client gives, checked on servers above.
// Each Linux store says what that level gives, and never "trusted" where
// the default flags refuse. `nssForms`: Mozilla's list reads a
// certificate's form as NSS does, not OpenSSL; rows where its verdict
// differs from Debian's are left to the rule tests.
void compareWithVerify(const std::vector<ruletable::Row>& rows, bool nssForms) {
  const std::vector<std::pair<std::string, std::string>> stores = {{"stores/linux/debian-12.json", "linux"},
                                                                   {"stores/linux/current.json", "linux"}};
  for (const ruletable::Row& row : rows) {
    ruletable::Chain c = ruletable::make(row.tweaks);
    auto ours = ruletable::judge(c, stores);
    std::string plainOut, tlsOut;
    bool plain = verifyAccepts(c, {}, plainOut), tls = verifyAccepts(c, {"-auth_level", "2"}, tlsOut);
    const auto& debian = ours.at(ruletable::kDeb12);
    for (auto& [store, keys] : ours) {
      if (nssForms && store != ruletable::kDeb12 && keys.empty() != debian.empty()) {
        std::cout << "[ NSS's rule ] " << row.what << ": " << store << " differs from Debian's OpenSSL\n";
        continue;
      }
      bool trusted = keys.empty();
      EXPECT_EQ(trusted, tls) << row.what << " on " << store << (keys.empty() ? "" : ": " + keys[0]) << "\n" << tlsOut;
      EXPECT_TRUE(!trusted || plain) << row.what << " on " << store << "\n" << plainOut;
    }
    if (plain != tls) {
      size_t e = tlsOut.find("error ");
      std::cout << "[ TLS level ] " << row.what << ": openssl verify accepts, -auth_level 2 refuses ("
                << (e == std::string::npos ? tlsOut : tlsOut.substr(e, tlsOut.find('\n', e) - e)) << ")\n";
    }
  }
}

}  // namespace

TEST(StrengthRules, EveryRowOnLinuxIsDebiansOpenSSLVerify) {
  compareWithVerify(ruletable::strengthRows(), false);
}

TEST(FormRules, EveryRowOnLinuxIsDebiansOpenSSLVerify) {
  compareWithVerify(ruletable::formRows(), true);
}
