// -no-network: a certificate file whose issuer is missing, with its AIA link
// and the root data update both on a loopback HTTP server that would answer.
// Without the switch the run asks both (-offline -no-ct still fetches the
// issuer); with it the run, traced by strace, connects to no network address
// and sends nothing, and says what it skipped.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/certgen.h"
#include "support/http_server.h"
#include "support/tool.h"

using testtool::TempDir;

namespace {

std::string str(const tessaro::Bytes& b) { return std::string(b.begin(), b.end()); }

struct World {
  testhttp::Server http;
  testcert::Issuer root = testcert::makeCA("No Network Root");
  testcert::Issuer inter = [&] {
    testcert::CertSpec s;
    s.subject = {{"CN", "No Network Intermediate"}};
    s.key = testcert::ecKey();
    s.ca = true;
    return testcert::Issuer{testcert::issue(s, &root), s.key};
  }();
  std::string leafFile;
  TempDir home;
  testtool::Env env;
  World() {
    testcert::CertSpec s;
    s.subject = {{"CN", "shop.test"}};
    s.key = testcert::ecKey();
    s.dns = {"shop.test"};
    s.ekus = {"serverAuth"};
    s.aia = {http.url("/inter.der")};
    leafFile = home.write("leaf.pem", testcert::pem(testcert::issue(s, &inter)));
    http.serve("/inter.der", {200, str(inter.cert->der()), {}});
    env.vars["TESSARO_BUNDLE_URL"] = http.url("/roots.json.gz");
  }
};

// The traced system calls that reach a network: connect to an address
// family other than AF_UNIX, and every sendto or sendmsg.
std::vector<std::string> networkCalls(const std::string& trace) {
  std::vector<std::string> out;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) {
    bool send = line.find("sendto(") != std::string::npos || line.find("sendmsg(") != std::string::npos;
    bool connect = line.find("connect(") != std::string::npos && line.find("AF_UNIX") == std::string::npos;
    if (send || connect) out.push_back(line);
  }
  return out;
}

}  // namespace

TEST(NoNetwork, WithoutItTheRunAsksTheIssuerAndTheUpdate) {
  World w;
  auto o = testtool::run({"-json", w.leafFile}, w.home, w.env);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(w.http.count("/roots.json.gz"), 1u);
  EXPECT_EQ(w.http.count("/inter.der"), 1u);
  auto offline = testtool::run({"-json", "-offline", "-no-ct", w.leafFile}, w.home, w.env);
  ASSERT_EQ(offline.status, 0) << offline.err;
  EXPECT_EQ(w.http.count("/inter.der"), 2u) << "-offline -no-ct still downloads the issuer";
  EXPECT_EQ(offline.out.find("\"skipped\""), std::string::npos);
}

TEST(NoNetwork, TracedRunSendsNothingAndSaysWhatItSkipped) {
  World w;
  std::string trace = w.home.file("trace.txt");
  testtool::Env env = w.env;
  env.program = "/usr/bin/strace";
  // LeakSanitizer cannot run under ptrace: the sanitizer build's leak check
  // is left out for this one traced child.
  env.vars["ASAN_OPTIONS"] = "detect_leaks=0";
  auto o = testtool::run({"-f", "-qq", "-o", trace, "-e", "trace=connect,sendto,sendmsg", "--", TESSARO_BINARY,
                          "-json", "-no-network", w.leafFile},
                         w.home, env);
  if (o.status != 0 && o.err.find("strace:") != std::string::npos) GTEST_SKIP() << "strace cannot trace here: " << o.err;
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(w.http.log().empty());
  std::string calls = testtool::readFile(trace);
  EXPECT_EQ(networkCalls(calls), std::vector<std::string>{}) << calls;

  EXPECT_NE(o.out.find("\"skipped\": [\n    \"root_data_update\",\n    \"aia\"\n  ]"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("\"error\": \"not downloaded (-no-network)\""), std::string::npos) << o.out;
  EXPECT_EQ(o.err, "tessaro: -no-network: nothing was sent; skipped: the root data update; the download of the "
                   "missing issuer (AIA) from " + w.http.url("/inter.der") + "\n");

  // In Italian, and a whole chain needs no issuer download.
  std::string whole = w.home.write("whole.pem", testtool::readFile(w.leafFile) + testcert::pem(w.inter.cert));
  auto it = testtool::run({"-no-network", "-lang", "it", whole}, w.home, w.env);
  EXPECT_EQ(it.status, 0) << it.err;
  EXPECT_EQ(it.err, "tessaro: -no-network: non è stato inviato nulla; saltati: l'aggiornamento dei dati delle radici\n");
  EXPECT_TRUE(w.http.log().empty());
}

TEST(NoNetwork, ServerTargetsAreRefusedBeforeAnything) {
  World w;
  testhttp::Server listener;  // a loopback port that would accept
  std::string server = "127.0.0.1:" + std::to_string(listener.port());
  auto o = testtool::run({"-no-network", server}, w.home, w.env);
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "tessaro: -no-network sends nothing, so it reads certificate files only: " + server +
                       " is a server\n");
  EXPECT_EQ(o.out, "");

  // A batch: the server line is that line's error, the file is analysed.
  testtool::Env batch = w.env;
  batch.stdinText = server + "\n" + w.leafFile + "\n";
  auto b = testtool::run({"-no-network", "-targets", "-"}, w.home, batch);
  EXPECT_EQ(b.status, 1);
  std::istringstream lines(b.out);
  std::string first, second;
  std::getline(lines, first);
  std::getline(lines, second);
  EXPECT_EQ(first, "{\"target\": \"" + server + "\", \"error\": \"-no-network sends nothing, so it reads "
                   "certificate files only: " + server + " is a server\"}");
  EXPECT_NE(second.find("\"skipped\": [\"root_data_update\", \"aia\"]"), std::string::npos) << second;
  EXPECT_TRUE(w.http.log().empty());
  EXPECT_TRUE(listener.log().empty());
}
