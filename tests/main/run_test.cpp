// The driver end to end: modes, usage errors, exit statuses and the JSON of a
// file target, run as a real process with a temporary HOME.
#include "main/run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/certgen.h"
#include "support/tool.h"
#include "x509/pem.h"

using namespace testcert;
using testtool::run;
using testtool::TempDir;

namespace {
const std::string kUsage =
    "usage: tessaro [options] <https://site | host[:port] | certificate file>      manual: tessaro -help\n";
}

TEST(Driver, ModesAndUsageErrors) {
  TempDir home;
  auto v = run({"-version", "-json", "-bogus-never-read"}, home);
  EXPECT_EQ(v.status, 2) << "the parser sees every option before the modes";
  v = run({"-json", "-version", "x", "y"}, home);
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "0.1.2\n");

  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{{}, {"a", "b"}, {"site.test", "-json"}}) {
    auto o = run(args, home);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, kUsage);
    EXPECT_EQ(o.out, "");
  }

  auto bogus = run({"-bogus", "x"}, home);
  EXPECT_EQ(bogus.status, 2);
  EXPECT_EQ(bogus.err, "flag provided but not defined: -bogus\n");
  EXPECT_EQ(bogus.out.rfind("tessaro 0.1.2 \u2014 who trusts", 0), 0u) << "manual on standard output";

  auto t = run({"-t", "5x", "x"}, home);
  EXPECT_EQ(t.status, 2);
  EXPECT_EQ(t.err, "invalid value \"5x\" for flag -t: parse error\n");

  for (std::string h : {"-help", "-h", "--help"}) {
    auto help = run({h}, home);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_NE(help.out.find("\nQUICK START\n"), std::string::npos);
  }

  auto inst = run({"-install", "-uninstall"}, home);
  EXPECT_EQ(inst.status, 1);
  EXPECT_EQ(inst.err.rfind("tessaro: ", 0), 0u);
}

TEST(Driver, FileTargetJson) {
  TempDir home;
  Issuer root = makeCA("Driver Root");
  Issuer inter = makeCA("Driver Intermediate", &root);
  Cert leaf = makeLeaf("driver.test", inter);
  std::vector<Cert> chain = {leaf, inter.cert, root.cert};
  Bytes p7 = pkcs7(chain);
  std::string p7s((const char*)p7.data(), p7.size());
  Bytes der = derAll(chain);
  std::string files[] = {
      home.write("chain.pem", pemAll(chain)),
      home.write("chain.der", std::string((const char*)der.data(), der.size())),
      home.write("chain.p7b", p7s),
      home.write("chain.p7.pem",
                 "-----BEGIN PKCS7-----\n" + tessaro::pem::base64Encode(p7) + "\n-----END PKCS7-----\n"),
  };
  for (auto& f : files) {
    auto o = run({"-offline", "-json", f}, home);
    ASSERT_EQ(o.status, 0) << f << o.err;
    EXPECT_EQ(o.err, "");
    const std::string& j = o.out;
    EXPECT_EQ(j.back(), '\n');
    EXPECT_NE(j.find("\"target\": \"" + f + "\""), std::string::npos);
    EXPECT_NE(j.find("\"source\": \"file\""), std::string::npos);
    EXPECT_NE(j.find("\"origin\": \"embedded\""), std::string::npos);
    EXPECT_EQ(j.find("\"server\""), std::string::npos);
    EXPECT_EQ(j.find("\"certificate_transparency\""), std::string::npos);
    size_t at = j.find("\"served_chain\"");
    ASSERT_NE(at, std::string::npos);
    size_t a = j.find(leaf->fingerprint(), at), b = j.find(inter.cert->fingerprint(), at),
           c = j.find(root.cert->fingerprint(), at);
    EXPECT_TRUE(a < b && b < c) << "served_chain in file order";
    EXPECT_NE(j.find("\"san\": [\n      \"driver.test\"\n    ]"), std::string::npos) << j.substr(0, 900);
  }
  // RFC 3339 time with seconds and an offset (or Z).
  testtool::Env rome;
  rome.vars["TZ"] = "Europe/Rome";
  auto o = run({"-offline", "-json", files[0]}, home, rome);
  size_t t = o.out.find("\"time\": \"");
  ASSERT_NE(t, std::string::npos);
  std::string time = o.out.substr(t + 9, 25);
  EXPECT_TRUE(time.substr(19) == "+01:00" || time.substr(19) == "+02:00") << time;
}

TEST(Driver, BadInputGivesOneLineAndStatus1) {
  TempDir home;
  std::string empty = home.write("empty.pem", "");
  auto o = run({"-offline", empty}, home);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "tessaro: " + empty + ": no certificate found (PEM, DER or PKCS#7)\n");
  EXPECT_EQ(o.out, "");

  // 50 MiB of random bytes: no certificate, no crash.
  std::string big(50u << 20, '\0');
  uint32_t x = 12345;
  for (auto& ch : big) ch = (char)((x = x * 1103515245 + 12345) >> 16);
  std::string bigPath = home.write("random.bin", big);
  o = run({"-offline", "-json", bigPath}, home);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "tessaro: " + bigPath + ": no certificate found (PEM, DER or PKCS#7)\n");

  // A folder is a server address, never read as a file.
  mkdir(home.file("site.test").c_str(), 0755);
  testtool::Env inHome;
  inHome.cwd = home.path();
  o = run({"-offline", "-json", "-t", "1s", "site.test"}, home, inHome);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err.rfind("tessaro: ", 0), 0u);
  EXPECT_EQ(o.err.find("connecting to"), std::string::npos) << "-json suppresses the progress line";
}

TEST(Driver, SplitTarget) {
  struct Case {
    std::string in, host, port;
  } cases[] = {
      {"https://site.test:8443/x?y", "site.test", "8443"}, {"site.test", "site.test", "443"},
      {"[2001:db8::1]:8443", "2001:db8::1", "8443"},      {"2001:db8::1", "2001:db8::1", "443"},
      {"[2001:db8::1]", "2001:db8::1", "443"},            {"http://site.test#frag", "site.test", "443"},
      {"https://http://a.test:1", "a.test", "1"},         {"site.test:", "site.test", ""},
      {"HTTPS://site.test", "HTTPS", ""},
  };
  for (auto& k : cases) {
    auto [h, p] = tessaro::splitTarget(k.in);
    EXPECT_EQ(h, k.host) << k.in;
    EXPECT_EQ(p, k.port) << k.in;
  }
}
