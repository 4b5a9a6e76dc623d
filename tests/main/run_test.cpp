// The driver end to end: modes, usage errors, exit statuses and the JSON of a
// file target, run as a real process with a temporary HOME.
#include "main/run.h"
#include "main/classify.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "support/certgen.h"
#include "support/http_server.h"
#include "store/rootdata.h"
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

  auto none = run({}, home);
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.err, kUsage);
  EXPECT_EQ(none.out, "");

  // A usage error is its line and the usage line on standard error; a pipe
  // reading standard output gets nothing.
  struct Bad {
    std::vector<std::string> args;
    std::string line;
  } bad[] = {
      {{"-bogus", "x"}, "flag provided but not defined: -bogus"},
      {{"-t", "5x", "x"}, "invalid value \"5x\" for flag -t: parse error"},
      {{"-lang", "fr", "x"}, "invalid value \"fr\" for flag -lang: en or it"},
      {{"-lang", "IT", "x"}, "invalid value \"IT\" for flag -lang: en or it"},
      {{"-fail-on", "info", "x"}, "invalid value \"info\" for flag -fail-on: warn or bad"},
      {{"-name", "a..b", "x"}, "invalid value \"a..b\" for flag -name: a host name or an IP address"},
      {{"-name", "a b.test", "x"}, "invalid value \"a b.test\" for flag -name: a host name or an IP address"},
      {{"-require", "android>=7,bsd", "x"},
       "invalid value \"android>=7,bsd\" for flag -require: unknown family \"bsd\" (android, apple, ios, macos, "
       "windows, linux, routeros, own)"},
      {{"-require", "android>=seven", "x"},
       "invalid value \"android>=seven\" for flag -require: bad version \"seven\" in android>=seven"},
      {{"-require", "windows>=10", "x"},
       "invalid value \"windows>=10\" for flag -require: windows has one current list: write it without a version"},
      {{"-require", "linux,", "x"}, "invalid value \"linux,\" for flag -require: an empty item"},
      {{"-ignore", "c_sct_none,sct", "x"},
       "invalid value \"c_sct_none,sct\" for flag -ignore: \"sct\" is no check's key (each check's \"key\" in -json, "
       "such as c_sct_none)"},
      {{"-ignore", "p_expired", "x"},
       "invalid value \"p_expired\" for flag -ignore: \"p_expired\" is no check's key (each check's \"key\" in -json, "
       "such as c_sct_none)"},
      {{"-warn-days", "0", "x"}, "invalid value \"0\" for flag -warn-days: between 1 and 3650"},
      {{"-warn-days", "3651", "x"}, "invalid value \"3651\" for flag -warn-days: between 1 and 3650"},
      // The argument the parser could not place is named.
      {{"a", "b"}, "tessaro: extra argument \"b\" after the target \"a\": one target per run (a list goes with -targets FILE)"},
      {{"site.test", "-json"}, "tessaro: extra argument \"-json\" after the target \"site.test\": options go before the target"},
      {{"-targets", "list.txt", "site.test"},
       "tessaro: extra argument \"site.test\": -targets reads the targets from its list"},
  };
  for (auto& b : bad) {
    auto o = run(b.args, home);
    EXPECT_EQ(o.status, 2) << b.line;
    EXPECT_EQ(o.err, b.line + "\n" + kUsage);
    EXPECT_EQ(o.out, "");
  }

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

// A time limit of nothing or less fails every exchange and reads as a broken
// chain; one of days hides a server that never answers: both are usage errors.
TEST(Driver, TimeLimitsOutsideTheBoundsAreUsageErrors) {
  TempDir home;
  std::string leaf = home.write("leaf.pem", pem(makeLeaf("limit.test", makeCA("Limit Root"))));
  for (std::string bad : {"0", "-1s", "0s", "999us", "10m1s", "99999h"}) {
    auto o = run({"-offline", "-t", bad, leaf}, home);
    EXPECT_EQ(o.status, 2) << bad;
    EXPECT_EQ(o.err, "invalid value \"" + bad + "\" for flag -t: a time limit from 1ms to 10m\n" + kUsage);
    EXPECT_EQ(o.out, "") << bad;
  }
  for (std::string good : {"1ms", "10m", "1m30s"}) EXPECT_EQ(run({"-t", good, "-version"}, home).status, 0) << good;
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

  // A folder is a server address, never read as a file (a loopback address with
  // nothing listening: no name goes to a resolver).
  mkdir(home.file("127.0.0.1:9").c_str(), 0755);
  testtool::Env inHome;
  inHome.cwd = home.path();
  o = run({"-offline", "-json", "-t", "1s", "127.0.0.1:9"}, home, inHome);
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

// Every status the program can end with, on generated certificates: a root
// given with -roots is the one store that trusts them.
TEST(Driver, ExitStatuses) {
  TempDir home;
  Issuer root = makeCA("Status Root");
  Issuer inter = makeCA("Status Intermediate", &root);
  Cert leaf = makeLeaf("status.test", inter, {"status.test"});
  std::string chain = home.write("chain.pem", pemAll({leaf, inter.cert}));
  std::string roots = home.write("roots.pem", pem(root.cert));
  std::string disordered = home.write("disordered.pem", pemAll({leaf, root.cert, inter.cert}));
  std::string lone = home.write("lone.pem", pem(makeLeaf("lone.test", makeCA("Status Unknown Root"))));
  std::string unwritable = chain + "/out.pem";  // under a file: no permission bits needed

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // a line standard error must hold
  } cases[] = {
      {{"-roots", roots, chain}, 0, ""},
      {{"-roots", roots, "-require", "own", chain}, 0, ""},
      {{"-roots", roots, "-fix", home.file("fixed.pem"), chain}, 0, ""},
      {{"-roots", roots, "-save-chain", home.file("sent.pem"), chain}, 0, ""},
      {{"-roots", roots, "-report", home.file("r.html"), chain}, 0, ""},
      // Outputs asked for and not written.
      {{"-fix", home.file("f.pem"), lone}, 1, "tessaro: fix: no trusted chain found to write\n"},
      {{"-roots", roots, "-fix", unwritable, chain}, 1, "tessaro: fix: open " + unwritable},
      {{"-roots", roots, "-save-chain", unwritable, chain}, 1, "tessaro: save-chain: open " + unwritable},
      {{"-roots", roots, "-report", unwritable, chain}, 1, "tessaro: report: open " + unwritable},
      // A failed file, key or roots file.
      {{home.file("nope.pem")}, 1, "tessaro: " + home.file("nope.pem") + ": no such file"},
      {{"-key", home.file("nope.key"), chain}, 1, "tessaro: key: open " + home.file("nope.key")},
      {{"-roots", home.file("nope.pem"), chain}, 1, "tessaro: roots: open " + home.file("nope.pem")},
      {{"-roots", chain, chain}, 1, "tessaro: roots: " + chain + ": certificate 1 (status.test) is not a CA certificate\n"},
      // Targets that cannot be what they say: nothing is looked up or sent.
      {{"localhost:92979"}, 2, "tessaro: localhost:92979: invalid port \"92979\": a number from 1 to 65535\n"},
      {{"localhost:99999"}, 2, "tessaro: localhost:99999: invalid port"},
      {{"gopher://site.test/x"}, 2, "tessaro: gopher://site.test/x: gopher:// is not supported"},
      {{"host.test:8444:9"}, 2, "tessaro: host.test:8444:9: more than one colon: write host:port, or [address]:port"},
      {{"admin@host.test"}, 2, "tessaro: admin@host.test: a user name has no place in a target: give host[:port]\n"},
      {{"fulchain.pem"}, 1, "tessaro: fulchain.pem: no such file"},
      {{home.path()}, 1, "tessaro: " + home.path() + ": is a folder, not a certificate file\n"},
      // The gate.
      {{"-require", "own", chain}, 3, "tessaro: require own: no store version matches\n"},
      {{"-roots", roots, "-require", "own", "-fail-on", "warn", disordered}, 3,
       "tessaro: fail-on warn: warn c_order: the chain is not in order: certificate 1 (Status Root)"},
      {{"-roots", roots, "-require", "own", "-fail-on", "warn", chain}, 0, ""},
      {{"-roots", roots, "-fail-on", "bad", disordered}, 0, ""},
      // A missing output outweighs the gate.
      {{"-require", "own", "-fix", home.file("g.pem"), chain}, 1, "tessaro: require own: no store version matches\n"},
  };
  for (auto& c : cases) {
    std::vector<std::string> args = {"-offline"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto o = run(args, home);
    std::string shown;
    for (auto& a : c.args) shown += a + " ";
    EXPECT_EQ(o.status, c.status) << shown << "\n" << o.err;
    EXPECT_NE(o.err.find(c.err), std::string::npos) << shown << "\n" << o.err;
    EXPECT_EQ(o.err.find("connecting to"), std::string::npos) << shown;
    bool wrote = c.status == 0 || c.status == 3 || c.err.find("fix:") != std::string::npos ||
                 c.err.find("save-chain:") != std::string::npos || c.err.find("report:") != std::string::npos ||
                 c.err.find("require") != std::string::npos;
    if (wrote) {
      EXPECT_NE(o.out.find("\nCHECKS\n"), std::string::npos) << "the run writes what it can: " << shown;
    } else {
      EXPECT_EQ(o.out, "") << shown;
    }
  }
  EXPECT_EQ(testtool::readFile(home.file("sent.pem")), pemAll({leaf, inter.cert})) << "as sent, in order";
  EXPECT_EQ(testtool::readFile(home.file("fixed.pem")), pemAll({leaf, inter.cert}));
}

// -warn-days moves the expiry thresholds and -ignore takes checks out of
// -fail-on; the JSON check carries the days and the mark after its key.
TEST(Driver, WarnDaysAndIgnoredChecks) {
  TempDir home;
  Issuer root = makeCA("Waiver Root");
  auto leafFor = [&](int daysLeft) {
    CertSpec s;
    s.subject = {{"CN", "waiver.test"}};
    s.dns = {"waiver.test"};
    s.notAfter = now() + days(daysLeft) + 3600;
    return home.write("leaf" + std::to_string(daysLeft) + ".pem", pem(issue(s, &root)));
  };
  std::string roots = home.write("roots.pem", pem(root.cert));
  std::string in20 = leafFor(20), in12 = leafFor(12);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string check;  // the expiry check as the JSON writes it, from its key on
  } cases[] = {
      // No SCT in these leaves: c_sct_none warns until it is waived.
      {{in20}, 3, "\"key\": \"c_expires_soon\",\n      \"days\": 20\n"},
      {{"-ignore", "c_sct_none", in20}, 3, "\"key\": \"c_expires_soon\",\n      \"days\": 20\n"},
      {{"-ignore", "c_sct_none", "-warn-days", "10", in20}, 0, "\"key\": \"c_expires\",\n      \"days\": 20\n"},
      {{"-ignore", "c_sct_none", "-warn-days", "60", in20}, 3, "\"key\": \"c_expires_soon\",\n      \"days\": 20\n"},
      // Bad below 14 days by default, below N for a smaller N.
      {{"-ignore", "c_sct_none", "-warn-days", "10", in12}, 0, "\"key\": \"c_expires\",\n      \"days\": 12\n"},
      {{"-ignore", "c_sct_none,c_expires_soon", in20}, 0,
       "\"key\": \"c_expires_soon\",\n      \"days\": 20,\n      \"ignored\": true\n"},
      {{"-ignore", "c_sct_none, C_EXPIRES_SOON", in12}, 0,
       "\"key\": \"c_expires_soon\",\n      \"days\": 12,\n      \"ignored\": true\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-offline", "-json", "-roots", roots, "-fail-on", "warn"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto o = run(args, home);
    std::string shown;
    for (auto& a : c.args) shown += a + " ";
    EXPECT_EQ(o.status, c.status) << shown << "\n" << o.err;
    EXPECT_NE(o.out.find(c.check), std::string::npos) << shown << "\n" << o.out;
  }
}

// The gate on the record: "required" after the existing keys, only when asked for.
TEST(Driver, RequireInJson) {
  TempDir home;
  Issuer root = makeCA("Gate Root");
  Cert leaf = makeLeaf("gate.test", root, {"gate.test"});
  std::string file = home.write("leaf.pem", pem(leaf));
  std::string roots = home.write("roots.pem", pem(root.cert));

  auto plain = run({"-offline", "-json", "-roots", roots, file}, home);
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out.find("\"required\""), std::string::npos);
  EXPECT_NE(plain.out.find("\"label\": \"own roots\""), std::string::npos);

  auto o = run({"-offline", "-json", "-roots", roots, "-require", "own,linux", "-fail-on", "bad", file}, home);
  EXPECT_EQ(o.status, 3);
  // Every Linux store of the embedded data fails, in display order.
  std::vector<std::string> linuxLabels;
  tessaro::RootData data = tessaro::RootData::embedded();
  for (const tessaro::Store& s : data.stores())
    if (s.Family == "linux") linuxLabels.push_back(s.Label);
  ASSERT_FALSE(linuxLabels.empty());
  EXPECT_EQ(o.err.find("tessaro: require linux: " + linuxLabels.front() + " not trusted: no chain reaches a root of this "
                       "system"),
            0u)
      << o.err;
  std::string failing;
  for (const std::string& l : linuxLabels) failing += (failing.empty() ? "" : ",\n") + ("        \"" + l + "\"");
  size_t at = o.out.find("\n  \"required\": [");
  ASSERT_NE(at, std::string::npos) << o.out;
  EXPECT_EQ(o.out.substr(at),
            "\n  \"required\": [\n"
            "    {\n      \"item\": \"own\",\n      \"holds\": true\n    },\n"
            "    {\n      \"item\": \"linux\",\n      \"holds\": false,\n      \"failing\": [\n" +
                failing +
                "\n      ]\n    },\n"
                "    {\n      \"item\": \"fail-on bad\",\n      \"holds\": true\n    }\n"
                "  ]\n}\n");
  EXPECT_NE(o.out.find("\"key\": \"c_complete_file\""), std::string::npos) << "checks carry their key";
}

// Debian's ISRG Root X1 arrived in Android 7.1.1.
TEST(Driver, RequireOnRealData) {
  const std::string isrg = "/usr/share/ca-certificates/mozilla/ISRG_Root_X1.crt";
  struct stat st;
  if (stat(isrg.c_str(), &st) != 0) GTEST_SKIP() << "no " << isrg;
  TempDir home;
  for (std::string gate : {"android>=7.1.1,windows,linux", "android:7.1.1,windows,linux:debian-12"}) {
    auto ok = run({"-offline", "-require", gate, isrg}, home);
    EXPECT_EQ(ok.status, 0) << gate << "\n" << ok.err;
  }
  auto old = run({"-offline", "-require", "android>=7.0", isrg}, home);
  EXPECT_EQ(old.status, 3);
  EXPECT_EQ(old.err.rfind("tessaro: require android>=7.0: Android 7.0 not trusted", 0), 0u) << old.err;
}

TEST(Driver, TwoReportsInOneSecond) {
  TempDir home;
  Issuer root = makeCA("Report Root");
  std::string file = home.write("site.pem", pem(makeLeaf("site.test", root)));
  std::set<std::string> lines;
  for (int i = 0; i < 3; i++) {
    auto o = run({"-offline", "-r", file}, home);
    ASSERT_EQ(o.status, 0) << o.err;
    size_t at = o.out.find("\nreport written to ");
    ASSERT_NE(at, std::string::npos);
    lines.insert(o.out.substr(at));
  }
  EXPECT_EQ(lines.size(), 3u) << "every run keeps its own report";
  size_t reports = 0;
  for (auto& e : std::filesystem::directory_iterator(home.path()))
    reports += e.path().extension() == ".html";
  EXPECT_EQ(reports, 3u);
}

// libcurl, libarchive and librnp load only when a run needs them: a file
// analysed with nothing to download loads none of them, nor any system
// OpenSSL (the program's own is linked in; the dynamic loader's own trace
// says what it loads); one that downloads a missing issuer loads libcurl then.
TEST(Driver, DownloadLibrariesLoadOnlyWhenARunNeedsThem) {
  TempDir home;
  testhttp::Server server;
  Issuer root = makeCA("Lazy Root");
  Issuer mid = makeCA("Lazy Intermediate", &root);
  CertSpec leafSpec;
  leafSpec.subject = {{"CN", "lazy.example.test"}};
  leafSpec.dns = {"lazy.example.test"};
  leafSpec.aia = {server.url("/mid.der")};
  Cert leaf = issue(leafSpec, &mid);
  server.serve("/mid.der", {200, std::string(mid.cert->der().begin(), mid.cert->der().end()), {}});
  testtool::Env trace;
  trace.vars["LD_DEBUG"] = "libs";

  auto quiet = run({"-offline", "-json", home.write("whole.pem", pemAll({leaf, mid.cert}))}, home, trace);
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  ASSERT_NE(quiet.err.find("libstdc++.so"), std::string::npos) << "the loader's trace is on";
  for (const char* lib : {"libcurl.so", "libarchive.so", "librnp.so", "libssl.so", "libcrypto.so"})
    EXPECT_EQ(quiet.err.find(lib), std::string::npos) << lib;

  auto aia = run({"-offline", "-json", home.write("leaf.pem", pem(leaf))}, home, trace);
  ASSERT_EQ(aia.status, 0) << aia.err;
  EXPECT_EQ(server.count("/mid.der"), 1u);
  EXPECT_NE(aia.err.find("libcurl.so"), std::string::npos);
  EXPECT_EQ(aia.err.find("librnp.so"), std::string::npos);
}
