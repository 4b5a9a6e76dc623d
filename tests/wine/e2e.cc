// The Windows program end to end under wine, each case against the Linux
// build with the same input: the outputs must agree byte for byte, but for
// the fields that hold the run's time. Run by scripts/wine-e2e, which names
// the programs (TESSARO_WINE_EXE, TESSARO_WINE_TESTKEYS_EXE and
// TESSARO_WINE_TESTKEYS_DIR) and gives wine a throw-away prefix.
// (The .cc ending keeps it out of the per-folder test programs.)
#include <gtest/gtest.h>
#include <netdb.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <regex>
#include <sstream>

#include "../checks/dns_support.h"
#include "../tls/test_servers.h"
#include "../update/pgp.h"
#include "../update/release_list.h"
#include "bundle/pack.h"
#include "support/certgen.h"
#include "support/gate_examples.h"
#include "support/http_server.h"
#include "support/tool.h"

namespace fs = std::filesystem;

namespace {

std::string envOr(const char* name, const std::string& fallback = "") {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

const std::string kExe = envOr("TESSARO_WINE_EXE");
const std::string kTestkeysExe = envOr("TESSARO_WINE_TESTKEYS_EXE");
const std::string kTestkeysDir = envOr("TESSARO_WINE_TESTKEYS_DIR");
const std::string kWine = envOr("WINE", "/usr/bin/wine");
const std::string kISRG = "/usr/share/ca-certificates/mozilla/ISRG_Root_X1.crt";

#define NEEDS_EXE() \
  if (kExe.empty()) GTEST_SKIP() << "TESSARO_WINE_EXE is not set (scripts/wine-e2e sets it)"

// The Windows program under wine; `program` is a Windows program file.
testtool::Output wine(const std::string& program, const std::vector<std::string>& args, const testtool::TempDir& home,
                      testtool::Env env = {}) {
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  env.program = kWine;
  return testtool::run(all, home, env);
}

testtool::Output onLinux(const std::vector<std::string>& args, const testtool::TempDir& home, testtool::Env env = {}) {
  return testtool::run(args, home, env);
}

// What differs between two runs of one build: the time of the run, and the
// minute in the report's header and its automatic file names.
std::string withoutRunTime(std::string s) {
  s = std::regex_replace(s, std::regex(R"("time": "[0-9TZ:.+-]+")"), "\"time\": \"T\"");
  s = std::regex_replace(s, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d( [A-Za-z+0-9-]+)?)"), "DATE MINUTE");
  s = std::regex_replace(s, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"), "INSTANT");
  s = std::regex_replace(s, std::regex(R"(\d{8}-\d{6})"), "STAMP");
  // Days left until expiry: the same certificate a second later may count one less.
  s = std::regex_replace(s, std::regex(R"(expires in \d+ days)"), "expires in N days");
  // The same count in a JSON check, also as the HTML report's raw record quotes it.
  s = std::regex_replace(s, std::regex(R"(("|&#34;)days("|&#34;): \d+)"), "$1days$2: N");
  return s;
}

// Where two texts part: the line number and both lines, instead of two
// whole reports.
std::string firstDifference(const std::string& wineText, const std::string& linuxText) {
  if (wineText == linuxText) return "";
  std::istringstream a(wineText), b(linuxText);
  std::string la, lb;
  for (int n = 1;; n++) {
    bool ga = bool(std::getline(a, la)), gb = bool(std::getline(b, lb));
    if (!ga && !gb) return "the texts differ in their line ends";
    if (!ga || !gb || la != lb)
      return "line " + std::to_string(n) + "\n  wine:  " + (ga ? la : "(end)") + "\n  linux: " + (gb ? lb : "(end)");
  }
}

#define EXPECT_SAME_TEXT(wineText, linuxText) \
  EXPECT_EQ(firstDifference(withoutRunTime(wineText), withoutRunTime(linuxText)), "")

// Runs the same arguments through both builds and expects the same status,
// standard output and standard error.
void expectSame(const std::vector<std::string>& args, const testtool::TempDir& home, const testtool::Env& env = {}) {
  auto l = onLinux(args, home, env);
  auto w = wine(kExe, args, home, env);
  std::string what;
  for (const auto& a : args) what += " " + a;
  EXPECT_EQ(w.status, l.status) << what << "\nwine stderr: " << w.err;
  EXPECT_SAME_TEXT(w.out, l.out) << what;
  EXPECT_SAME_TEXT(w.err, l.err) << what;
}

struct Chain {
  testcert::Issuer root = testcert::makeCA("Wine Test Root");
  testcert::Issuer inter = testcert::makeCA("Wine Test Intermediate", &root);
  testcert::Key key = testcert::ecKey();
  tessaro::Cert leaf;
  explicit Chain(std::vector<std::string> aia = {}) {
    testcert::CertSpec s;
    s.subject = {{"CN", "wine.test"}};
    s.key = key;
    s.dns = {"wine.test"};
    s.ekus = {"serverAuth"};
    s.aia = std::move(aia);
    leaf = testcert::issue(s, &inter);
  }
};

}  // namespace

TEST(WineFileTargets, JsonAndTerminalOfARealRootAndAGeneratedChain) {
  NEEDS_EXE();
  testtool::TempDir home;
  Chain c;
  std::string chain = home.write("chain.pem", testcert::pem(c.leaf) + testcert::pem(c.inter.cert));
  std::string der = home.write("leaf.der", std::string(c.leaf->der().begin(), c.leaf->der().end()));
  // A file name beyond ASCII reaches the program through the wide command line.
  std::string accented = home.write("certificato-\xC3\xA8-\xE2\x9C\x93.pem", testcert::pem(c.leaf));
  for (const auto& target : {kISRG, chain, der, accented}) {
    expectSame({"-offline", "-json", target}, home);
    expectSame({"-offline", target}, home);
  }
  expectSame({"-offline", "-all", "-lang", "it", kISRG}, home);
  expectSame({"-offline", "-json", home.file("missing.pem")}, home);
  expectSame({"-version"}, home);
  expectSame({"-help"}, home);
  // The Windows ways to ask for it.
  for (const char* ask : {"/?", "-?"}) {
    expectSame({ask}, home);
    auto w = wine(kExe, {ask}, home);
    EXPECT_EQ(w.status, 0) << ask << ": " << w.err;
    EXPECT_NE(w.out.find("\n  -uninstall\n      Windows: remove the installed copy"), std::string::npos) << ask;
  }
}

namespace {

// The probe of a loopback server through both builds: the same JSON, which
// holds `want` (a version or a group the server was limited to).
void expectSameProbe(const std::string& port, const testtool::TempDir& home, const std::string& want) {
  std::vector<std::string> args = {"-offline", "-json", "-no-ct", "127.0.0.1:" + port};
  auto l = onLinux(args, home);
  auto w = wine(kExe, args, home);
  ASSERT_EQ(l.status, 0) << l.err;
  EXPECT_EQ(w.status, 0) << w.err;
  EXPECT_NE(l.out.find(want), std::string::npos) << want << "\n" << l.out.substr(0, 600);
  EXPECT_SAME_TEXT(w.out, l.out) << want;
}

}  // namespace

TEST(WineProbe, TLS12OnlyAndTLS13OnlyServers) {
  NEEDS_EXE();
  testtool::TempDir home;
  testsrv::Identity id(home);
  for (auto [only, version] : {std::pair{"-tls1_2", "\"TLS 1.2\""}, std::pair{"-tls1_3", "\"TLS 1.3\""}}) {
    testsrv::SServer s(id, {only});
    ASSERT_FALSE(s.port().empty()) << s.log();
    expectSameProbe(s.port(), home, std::string("\"tls_version\": ") + version);
  }
}

TEST(WineProbe, PostQuantumPeer) {
  NEEDS_EXE();
  std::string node = testsrv::pqNode();
  if (node.empty()) GTEST_SKIP() << "no node with OpenSSL 3.5 in the test cache";
  testtool::TempDir home;
  testsrv::Identity id(home);
  testsrv::NodeServer s(node, id, "X25519MLKEM768");
  ASSERT_FALSE(s.port().empty()) << s.log();
  expectSameProbe(s.port(), home, "X25519MLKEM768");
}

TEST(WineNetwork, AIACompletionFromALoopbackServer) {
  NEEDS_EXE();
  testtool::TempDir home;
  testhttp::Server http;
  Chain c({http.url("/inter.der")});
  http.serve("/inter.der", {200, std::string(c.inter.cert->der().begin(), c.inter.cert->der().end()), {}});
  std::string leaf = home.write("leaf.pem", testcert::pem(c.leaf));
  expectSame({"-offline", "-json", leaf}, home);
  EXPECT_EQ(http.count("/inter.der"), 2u) << "each build fetched the intermediate";
  auto w = wine(kExe, {"-offline", "-json", leaf}, home);
  EXPECT_NE(w.out.find("Wine Test Intermediate"), std::string::npos) << w.out;
}

// A name of two labels that resolves to the loopback address, for the CAA
// climb; scripts/wine-e2e adds it to a private /etc/hosts.
TEST(WineNetwork, CAAFromALoopbackResolverAndTheCTSection) {
  NEEDS_EXE();
  const std::string name = "caa.tessaro.test";
  addrinfo* ai = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, nullptr, &ai) != 0) GTEST_SKIP() << name << " does not resolve here";
  freeaddrinfo(ai);
  testtool::TempDir home;
  testsrv::Identity id(home, {name});
  testsrv::SServer tls(id, {});
  ASSERT_FALSE(tls.port().empty());
  testdns::Responder dns(testdns::zone({{"tessaro.test", {testdns::caaData(0, "issue", "ca.example")}}}));
  testhttp::Server ct;
  ct.serve("/v1/issuances",
           {200,
            "[{\"id\":\"5\",\"cert_sha256\":\"CAFE\",\"dns_names\":[\"caa.tessaro.test\"],"
            "\"issuer\":{\"friendly_name\":\"\",\"name\":\"C=US, O=Probe Org, CN=Probe Test CA\"},"
            "\"not_before\":\"2025-02-03T00:00:00Z\",\"not_after\":\"2025-05-04T00:00:00Z\",\"revoked\":false}]",
            {}});
  testtool::Env env;
  env.vars["TESSARO_DNS_SERVERS"] = dns.address();
  env.vars["TESSARO_CT_BASE_URL"] = "http://127.0.0.1:" + std::to_string(ct.port());
  std::vector<std::string> args = {"-offline", "-json", name + ":" + tls.port()};
  auto l = onLinux(args, home, env);
  auto w = wine(kExe, args, home, env);
  ASSERT_EQ(l.status, 0) << l.err;
  EXPECT_EQ(w.status, 0) << w.err;
  EXPECT_NE(l.out.find("ca.example"), std::string::npos) << "the CAA record reached the report";
  EXPECT_NE(l.out.find("\"sha256\": \"CAFE\""), std::string::npos) << "the CT section";
  EXPECT_SAME_TEXT(w.out, l.out);
  EXPECT_EQ(ct.log().size(), 2u);
  auto asked = dns.asked();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "caa.tessaro.test"), 2) << "one climb per build";
}

TEST(WineFiles, ReportsFixedChainAndKeyMatch) {
  NEEDS_EXE();
  testtool::TempDir home;
  Chain c;
  std::string leaf = home.write("leaf.pem", testcert::pem(c.leaf) + testcert::pem(c.inter.cert));
  std::string key = home.write("leaf.key", testcert::keyPEM(c.key));
  std::string roots = home.write("roots.pem", testcert::pem(c.root.cert));
  const std::string accented = "rapporto-\xC3\xA8-\xE2\x9C\x93";  // è and ✓

  for (const std::string build : {"linux", "wine"}) {
    testtool::TempDir out;
    std::vector<std::string> args = {"-offline", "-report", out.file(accented + ".html"), "-fix", out.file("fixed.pem"),
                                     "-key", key, "-roots", roots, leaf};
    auto r = build == "linux" ? onLinux(args, home) : wine(kExe, args, home);
    ASSERT_EQ(r.status, 0) << build << ": " << r.err;
    EXPECT_NE(r.out.find("private key"), std::string::npos) << r.out;
    // The path as the system writes it: Z:\tmp\... under wine.
    std::string shown = build == "linux" ? out.file("fixed.pem") : "Z:" + out.file("fixed.pem");
    if (build == "wine") std::replace(shown.begin(), shown.end(), '/', '\\');
    EXPECT_NE(r.out.find("complete chain written to " + shown + " ("), std::string::npos) << r.out;
    std::string page = testtool::readFile(out.file(accented + ".html"));
    EXPECT_NE(page.find("wine.test"), std::string::npos) << build << ": report under a non-ASCII name";
    EXPECT_EQ(testtool::readFile(out.file("fixed.pem")), testcert::pem(c.leaf) + testcert::pem(c.inter.cert)) << build;

    // -r: an automatic name in the current folder.
    testtool::Env here;
    here.cwd = out.path();
    auto auto_ = build == "linux" ? onLinux({"-offline", "-r", leaf}, home, here) : wine(kExe, {"-offline", "-r", leaf}, home, here);
    ASSERT_EQ(auto_.status, 0) << build << ": " << auto_.err;
    int reports = 0;
    for (auto& e : fs::directory_iterator(out.path()))
      if (e.path().filename().string().rfind("tessaro-", 0) == 0) reports++;
    EXPECT_EQ(reports, 1) << build;

    // -report FOLDER/: an automatic name inside a folder whose name is not ASCII.
    fs::create_directories(fs::path(out.file(accented)));
    args = {"-offline", "-report", out.file(accented) + "/", leaf};
    auto inFolder = build == "linux" ? onLinux(args, home) : wine(kExe, args, home);
    ASSERT_EQ(inFolder.status, 0) << build << ": " << inFolder.err;
    int inside = 0;
    for (auto& e : fs::directory_iterator(fs::path(out.file(accented))))
      if (e.path().extension() == ".html") inside++;
    EXPECT_EQ(inside, 1) << build;
  }
  // The same page from both, but for the run's time.
  testtool::TempDir a, b;
  ASSERT_EQ(onLinux({"-offline", "-report", a.file(accented + ".html"), leaf}, home).status, 0);
  ASSERT_EQ(wine(kExe, {"-offline", "-report", b.file(accented + ".html"), leaf}, home).status, 0);
  EXPECT_SAME_TEXT(testtool::readFile(b.file(accented + ".html")), testtool::readFile(a.file(accented + ".html")));
}

namespace {

// A Linux path as the Windows program shows it: Z: and backslashes.
std::string asWindows(std::string p, bool drive = true) {
  std::replace(p.begin(), p.end(), '/', '\\');
  return drive ? "Z:" + p : p;
}

}  // namespace

TEST(WineFiles, FailedWritesNameThePathWithOneSeparator) {
  NEEDS_EXE();
  testtool::TempDir home;
  Chain c;
  std::string leaf = home.write("leaf.pem", testcert::pem(c.leaf) + testcert::pem(c.inter.cert));
  std::string roots = home.write("roots.pem", testcert::pem(c.root.cert));
  testtool::TempDir out;
  // Folders that do not exist, typed with '/' as a user of both systems may.
  auto w = wine(kExe, {"-offline", "-roots", roots, "-report", out.file("sub") + "/", "-fix", out.file("none/fixed.pem"), leaf},
                home);
  EXPECT_EQ(w.status, 1) << w.err;
  std::string report = "tessaro: report: open " + asWindows(out.file("sub"), false) + "\\tessaro-";
  std::string fix = "tessaro: fix: open " + asWindows(out.file("none/fixed.pem"), false) + ": No such file or directory";
  EXPECT_NE(w.err.find(report), std::string::npos) << w.err;
  EXPECT_NE(w.err.find(fix), std::string::npos) << w.err;
  for (std::istringstream lines(w.err); std::getline(lines, report);)
    EXPECT_EQ(report.find('/'), std::string::npos) << report;
  // The Linux build keeps its own separator.
  auto l = onLinux({"-offline", "-roots", roots, "-report", out.file("sub") + "/", leaf}, home);
  EXPECT_NE(l.err.find("tessaro: report: open " + out.file("sub") + "/tessaro-"), std::string::npos) << l.err;
}

TEST(WineFiles, ReportFixAndSavedChainPastMaxPath) {
  NEEDS_EXE();
  testtool::TempDir home;
  Chain c;
  std::string leaf = home.write("leaf.pem", testcert::pem(c.leaf) + testcert::pem(c.inter.cert));
  std::string roots = home.write("roots.pem", testcert::pem(c.root.cert));
  testtool::TempDir out;
  std::string deep = out.path();
  for (int i = 0; deep.size() < 300; i++) deep += "/folder-" + std::to_string(i) + "-" + std::string(40, 'x');
  fs::create_directories(fs::path(deep));
  ASSERT_GT(asWindows(deep).size() + 20, 320u);

  auto w = wine(kExe, {"-offline", "-roots", roots, "-report", deep + "/r.html", "-fix", deep + "/fixed.pem", leaf}, home);
  ASSERT_EQ(w.status, 0) << w.err;
  EXPECT_NE(w.out.find("report written to " + asWindows(deep + "/r.html") + "\n"), std::string::npos) << w.out;
  EXPECT_NE(w.out.find("complete chain written to " + asWindows(deep + "/fixed.pem") + " ("), std::string::npos) << w.out;
  EXPECT_NE(testtool::readFile(deep + "/r.html").find("wine.test"), std::string::npos);
  EXPECT_EQ(testtool::readFile(deep + "/fixed.pem"), testcert::pem(c.leaf) + testcert::pem(c.inter.cert));

  // An automatic name in the deep folder, twice in one second: two files.
  for (int run = 0; run < 2; run++) {
    auto r = wine(kExe, {"-offline", "-roots", roots, "-report", deep + "/", leaf}, home);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  int reports = 0;
  for (auto& e : fs::directory_iterator(fs::path(deep)))
    if (e.path().filename().string().rfind("tessaro-", 0) == 0) reports++;
  EXPECT_EQ(reports, 2);

  // -save-chain from a loopback server. (Wine, like Windows, refuses a
  // current folder this long, so the names stay absolute.)
  testsrv::Identity id(home);
  testsrv::SServer s(id, {});
  ASSERT_FALSE(s.port().empty()) << s.log();
  auto saved = wine(kExe, {"-offline", "-no-ct", "-save-chain", deep + "/served.pem", "127.0.0.1:" + s.port()}, home);
  EXPECT_NE(saved.out.find("served chain written to " + asWindows(deep + "/served.pem") + " ("), std::string::npos)
      << saved.out << saved.err;
  EXPECT_NE(testtool::readFile(deep + "/served.pem").find("-----BEGIN CERTIFICATE-----"), std::string::npos);
  // Everything the program made in there is what was asked for: no temporary file left.
  for (auto& e : fs::directory_iterator(fs::path(deep)))
    EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
}

// The run's time in the JSON record: TZ when it is a POSIX zone (with its
// daylight rules, which the C runtime would replace by the US ones), else
// the system's zone.
TEST(WineClock, TZRulesAndTheSystemZone) {
  NEEDS_EXE();
  testtool::TempDir home;
  auto offsetOf = [](const std::string& json) {
    std::smatch m;
    return std::regex_search(json, m, std::regex(R"re("time": "[0-9T:.-]+(Z|[+-]\d\d:\d\d)")re")) ? m[1].str() : "";
  };
  // Southern summer in January, northern in July: one of the two is in daylight time now.
  std::time_t now = std::time(nullptr);
  bool january = std::gmtime(&now)->tm_mon < 3 || std::gmtime(&now)->tm_mon > 9;
  struct Case {
    std::string tz, offset;
  } cases[] = {
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", january ? "+11:00" : "+10:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", january ? "+01:00" : "+02:00"},
      {"<+0530>-5:30", "+05:30"},
      {"UTC0", "Z"},
  };
  for (const auto& c : cases) {
    testtool::Env env;
    env.vars["TZ"] = c.tz;
    auto l = onLinux({"-offline", "-json", kISRG}, home, env);
    auto w = wine(kExe, {"-offline", "-json", kISRG}, home, env);
    EXPECT_EQ(offsetOf(l.out), c.offset) << c.tz;
    EXPECT_EQ(offsetOf(w.out), c.offset) << c.tz;
  }
  // A zone name Windows does not know: the system's zone, which wine takes from the same TZ.
  testtool::Env rome;
  rome.vars["TZ"] = "Europe/Rome";
  auto w = wine(kExe, {"-offline", "-json", kISRG}, home, rome);
  EXPECT_EQ(offsetOf(w.out), january ? "+01:00" : "+02:00") << w.out.substr(0, 300);
}

namespace {

bool haveTestkeys() { return !kTestkeysExe.empty() && !kTestkeysDir.empty(); }

std::string signBundle(const std::string& data) {
  FILE* f = fopen((kTestkeysDir + "/bundle-key.pem").c_str(), "r");
  EVP_PKEY* k = f ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr;
  if (f) fclose(f);
  std::string sig = tessaro::signatureText(data, k).value;
  EVP_PKEY_free(k);
  return sig + "\n";
}

// LOCALAPPDATA in the wine prefix.
std::string localAppData() {
  const char* user = std::getenv("USER");
  return envOr("WINEPREFIX") + "/drive_c/users/" + (user ? user : "root") + "/AppData/Local";
}

// The Windows program's cache folder in the wine prefix.
std::string wineCache() { return localAppData() + "/tessaro"; }

// Where -install puts the program.
std::string installFolder() { return localAppData() + "/Programs/Quillmark"; }

// The program as a user downloads it, in `home`.
std::string downloadedCopy(const testtool::TempDir& home) {
  home.write("download/tessaro.exe", testtool::readFile(kExe));
  return home.file("download/tessaro.exe");
}

}  // namespace

TEST(WineUpdates, RootDataFromALoopbackServer) {
  NEEDS_EXE();
  if (!haveTestkeys()) GTEST_SKIP() << "needs the Windows tessaro_testkeys build and its keys";
  testtool::TempDir home;
  testhttp::Server http;
  tessaro::DataFiles files = {{"os-roots.pem", testcert::pem(testcert::makeCA("Bundle Root").cert)}};
  const std::string version = testtool::dataDate(1);
  std::string bundle = tessaro::gzipBytes(tessaro::bundleDocument(version, files)).value;
  http.serve("/roots.json.gz", {200, bundle, {}});
  http.serve("/roots.json.gz.sig", {200, signBundle(bundle), {}});
  fs::remove_all(wineCache());
  testtool::Env env;
  env.vars["TESSARO_BUNDLE_URL"] = http.url("/roots.json.gz");
  auto first = wine(kTestkeysExe, {"-json", kISRG}, home, env);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.out.find("\"version\": \"" + version + "\",\n    \"origin\": \"downloaded\""), std::string::npos)
      << first.out.substr(0, 400);
  EXPECT_EQ(testtool::readFile(wineCache() + "/roots.json.gz"), bundle);
  auto second = wine(kTestkeysExe, {"-json", kISRG}, home, env);
  EXPECT_NE(second.out.find("\"origin\": \"cache\""), std::string::npos) << second.out.substr(0, 400);
  EXPECT_EQ(http.log().size(), 2u) << "no second download within a day";

  // The shipped build refuses the test key's signature.
  fs::remove_all(wineCache());
  auto shipped = wine(kExe, {"-json", kISRG}, home, env);
  EXPECT_NE(shipped.out.find("\"note\": \"update refused: bad signature\""), std::string::npos)
      << shipped.out.substr(0, 400);
  fs::remove_all(wineCache());
}

TEST(WineUpdates, SelfUpdateReplacesTheRunningProgram) {
  NEEDS_EXE();
  if (!haveTestkeys()) GTEST_SKIP() << "needs the Windows tessaro_testkeys build and its keys";
  testtool::TempDir home;
  testhttp::Server http;
  std::string secret = testtool::readFile(kTestkeysDir + "/release-secret.asc");
  ASSERT_FALSE(secret.empty());
  // Signed as the maker would, with the test build's release key.
  testpgp::Key maker("tessaro test release <release@test.invalid>", secret);
  auto sign = [&](const std::string& data) { return maker.sign(data); };

  // Programs that answer -version: the shipped build (0.1.2) and a stand-in for 9.9.9.
  const std::string shipped = testtool::readFile(kExe);
  const std::string next = testtool::readFile((fs::path(kExe).parent_path() / "tessaro_next_release.exe").string());
  ASSERT_FALSE(next.empty()) << "needs build-windows/tessaro_next_release.exe";
  const std::string asset = "tessaro-9.9.9-windows-amd64.exe", list = "/tessaro/9.9.9/tessaro-9.9.9-release.json";
  auto publish = [&](const std::string& program, const std::string& signedText) {
    std::string text = testrelease::list("9.9.9", {{"windows-amd64", asset, program}});
    http.serve(list, {200, text, {}});
    http.serve(list + ".asc", {200, sign(signedText.empty() ? text : signedText), {}});
    http.serve("/tessaro/9.9.9/" + asset, {200, program, {}});
  };
  http.serve("/tessaro/latest.json", {200, "{\"version\": \"9.9.9\"}", {}});
  testtool::Env env;
  env.vars["QUILLMARK_REPO_BASE"] = http.url("");

  const std::string program = home.file("bin/tessaro.exe");
  const std::string original = testtool::readFile(kTestkeysExe);
  home.write("bin/tessaro.exe", original);
  auto leftAlone = [&](const char* why) {
    EXPECT_TRUE(testtool::readFile(program) == original) << why;
    EXPECT_FALSE(fs::exists(program + ".new")) << why;
    EXPECT_FALSE(fs::exists(program + ".old")) << why;
  };
  // A bad signature first: the program stays byte for byte as it was.
  publish(next, "other bytes");
  auto bad = wine(program, {"-update"}, home, env);
  EXPECT_NE(bad.status, 0) << bad.out;
  EXPECT_NE(bad.err.find("signature"), std::string::npos) << "refused for its signature: " << bad.err;
  leftAlone("a bad signature leaves the program alone");

  // Signed, but the program run before the swap says it is another version.
  publish(shipped, "");
  auto older = wine(program, {"-update"}, home, env);
  EXPECT_EQ(older.status, 1);
  EXPECT_EQ(older.err, "tessaro: the new program says it is 0.1.2, not 9.9.9, nothing changed\n");
  leftAlone("a program that is not the signed version leaves the program alone");

  publish(next, "");
  auto good = wine(program, {"-update"}, home, env);
  EXPECT_EQ(good.status, 0) << good.out << good.err;
  EXPECT_TRUE(testtool::readFile(program) == next) << "the running program was replaced";
  EXPECT_TRUE(testtool::readFile(program + ".old") == original) << "the previous program kept as .old";
  EXPECT_FALSE(fs::exists(program + ".new"));
}

// An Authenticode signature as tools/codesign gives the release, with a
// throw-away certificate made here: it verifies, a changed byte does not,
// and the self-update takes a signed program in place of a signed one.
TEST(WineUpdates, SignedProgramUpdatesToASignedOne) {
  NEEDS_EXE();
  if (!haveTestkeys()) GTEST_SKIP() << "needs the Windows tessaro_testkeys build and its keys";
  if (access("/usr/bin/osslsigncode", X_OK) != 0) GTEST_SKIP() << "osslsigncode (Debian package) is not installed";
  testtool::TempDir home;
  const std::string key = home.file("codesign-key.pem"), cert = home.file("codesign-cert.pem");
  testtool::Env openssl;
  openssl.program = std::string(TESSARO_OPENSSL_BIN_DIR) + "/openssl";
  openssl.vars["OPENSSL_CONF"] = "/dev/null";
  auto made = testtool::run({"req", "-x509", "-newkey", "rsa:3072", "-nodes", "-keyout", key, "-out", cert, "-days", "2",
                             "-subj", "/CN=tessaro test code signing", "-addext", "extendedKeyUsage=codeSigning",
                             "-addext", "keyUsage=critical,digitalSignature"},
                            home, openssl);
  ASSERT_EQ(made.status, 0) << made.err;
  auto codesign = [&](const std::string& in, const std::string& out) {
    testtool::Env env;
    env.program = std::string(TESSARO_SOURCE_DIR) + "/tools/codesign";
    env.vars = {{"TESSARO_CODESIGN_CERT", cert}, {"TESSARO_CODESIGN_KEY", key}, {"TESSARO_CODESIGN_CAFILE", cert}};
    return testtool::run({in, out}, home, env);
  };
  auto verify = [&](const std::string& file) {
    testtool::Env tool;
    tool.program = "/usr/bin/osslsigncode";
    return testtool::run({"verify", "-CAfile", cert, "-in", file}, home, tool);
  };

  const std::string program = home.file("bin/tessaro.exe"), next = home.file("next.exe");
  fs::create_directories(home.file("bin"));
  auto one = codesign(kTestkeysExe, program);
  ASSERT_EQ(one.status, 0) << one.err;
  auto two = codesign((fs::path(kExe).parent_path() / "tessaro_next_release.exe").string(), next);
  ASSERT_EQ(two.status, 0) << two.err;
  auto checked = verify(next);
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
  EXPECT_NE(checked.out.find("Signature verification: ok"), std::string::npos) << checked.out;
  std::string tampered = testtool::readFile(next);
  tampered[tampered.size() / 2] ^= 1;
  home.write("tampered.exe", tampered);
  EXPECT_NE(verify(home.file("tampered.exe")).status, 0) << "a changed byte breaks the signature";

  // Published as tools/release does: the list's digest is the signed file's.
  std::string secret = testtool::readFile(kTestkeysDir + "/release-secret.asc");
  testpgp::Key maker("tessaro test release <release@test.invalid>", secret);
  testhttp::Server http;
  const std::string signedNext = testtool::readFile(next), signedOriginal = testtool::readFile(program);
  const std::string asset = "tessaro-9.9.9-windows-amd64.exe", list = "/tessaro/9.9.9/tessaro-9.9.9-release.json";
  std::string text = testrelease::list("9.9.9", {{"windows-amd64", asset, signedNext}});
  http.serve("/tessaro/latest.json", {200, "{\"version\": \"9.9.9\"}", {}});
  http.serve(list, {200, text, {}});
  http.serve(list + ".asc", {200, maker.sign(text), {}});
  http.serve("/tessaro/9.9.9/" + asset, {200, signedNext, {}});
  testtool::Env env;
  env.vars["QUILLMARK_REPO_BASE"] = http.url("");
  auto up = wine(program, {"-update"}, home, env);
  EXPECT_EQ(up.status, 0) << up.out << up.err;
  EXPECT_TRUE(testtool::readFile(program) == signedNext) << "the signed program replaced by the signed one";
  EXPECT_TRUE(testtool::readFile(program + ".old") == signedOriginal);
  auto after = verify(program);
  EXPECT_NE(after.out.find("Signature verification: ok"), std::string::npos) << after.out << after.err;
}

namespace {

std::string regPath() {
  auto o = testtool::run({"reg", "query", "HKCU\\Environment", "/v", "Path"}, testtool::TempDir(),
                         testtool::Env{{}, "", "", kWine});
  std::string s = o.out;
  s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
  return s;
}

}  // namespace

TEST(WineInstall, InstallAndUninstallTheRealProgram) {
  NEEDS_EXE();
  testtool::TempDir home;
  const std::string copy = downloadedCopy(home);
  auto in = wine(copy, {"-install"}, home);
  ASSERT_EQ(in.status, 0) << in.out << in.err;
  std::string installed = installFolder() + "/tessaro.exe";
  EXPECT_TRUE(testtool::readFile(installed) == testtool::readFile(kExe)) << in.out;
  std::string q = regPath();
  EXPECT_NE(q.find("REG_EXPAND_SZ"), std::string::npos) << q;
  EXPECT_NE(q.find("AppData\\Local\\Programs\\Quillmark"), std::string::npos) << q;
  auto v = wine(installed, {"-version"}, home);
  EXPECT_EQ(v.status, 0);

  auto out = wine(copy, {"-uninstall"}, home);
  EXPECT_EQ(out.status, 0) << out.out << out.err;
  EXPECT_FALSE(fs::exists(installed));
  EXPECT_EQ(regPath().find("Quillmark"), std::string::npos) << regPath();
}

// A pipe gets the Linux bytes; a console (wine gives a terminal one) shows
// the marks, which needs the console's code page set to UTF-8.
TEST(WineConsole, PipeBytesAndConsoleMarks) {
  NEEDS_EXE();
  testtool::TempDir home;
  auto l = onLinux({"-offline", kISRG}, home);
  auto w = wine(kExe, {"-offline", kISRG}, home);
  EXPECT_TRUE(w.out == l.out) << "the pipe receives the same UTF-8 bytes";
  ASSERT_NE(l.out.find("\xE2\x9C\x93"), std::string::npos) << "the report has a check mark";

  // script(1) gives wine a terminal, so the program's standard output is a console.
  std::string log = home.file("console.txt");
  testtool::Env env;
  env.program = "/usr/bin/script";
  env.vars["LANG"] = "C.UTF-8";
  env.vars["LC_ALL"] = "C.UTF-8";
  std::string cmd = "'" + kWine + "' '" + kExe + "' -offline '" + kISRG + "'";
  auto s = testtool::run({"-q", "-e", "-c", cmd, log}, home, env);
  ASSERT_EQ(s.status, 0) << s.err;
  std::string seen = testtool::readFile(log);
  for (const char* mark : {"\xE2\x9C\x93", "\xE2\x9C\x97", "\xE2\x86\x92", "\xE2\x80\x94", "\xE2\x86\x90"})
    EXPECT_NE(seen.find(mark), std::string::npos) << "mark " << mark << " on the console:\n" << seen.substr(0, 600);
  EXPECT_EQ(seen.find("\xE2\x94\x9C"), std::string::npos) << "no code page 437 box drawing in place of UTF-8";
}

namespace {

// A tool on the Linux side over the Windows program's file.
testtool::Output inspect(const std::vector<std::string>& command) {
  testtool::Env env;
  env.program = command[0];
  return testtool::run({command.begin() + 1, command.end()}, testtool::TempDir(), env);
}

std::string utf16(const std::string& ascii) {
  std::string out;
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

// A String entry of the version resource: the key in UTF-16, its end, the
// padding to four bytes, then the value up to its end.
std::string versionString(const std::string& resource, const std::string& key) {
  size_t at = resource.find(utf16(key) + std::string(2, '\0'));
  if (at == std::string::npos) return "(no " + key + ")";
  size_t v = at + 2 * key.size() + 2;
  while (v < resource.size() && v % 4 != 0 && resource[v] == '\0') v++;
  std::string value;
  for (; v + 1 < resource.size() && (resource[v] || resource[v + 1]); v += 2) value += resource[v];
  return value;
}

uint32_t le32(const std::string& s, size_t at) {
  return uint32_t((unsigned char)s[at]) | uint32_t((unsigned char)s[at + 1]) << 8 |
         uint32_t((unsigned char)s[at + 2]) << 16 | uint32_t((unsigned char)s[at + 3]) << 24;
}

}  // namespace

TEST(WineResources, VersionInformationManifestAndIcon) {
  NEEDS_EXE();
  auto dump = inspect({"/usr/bin/x86_64-w64-mingw32-objdump", "-p", kExe});
  ASSERT_EQ(dump.status, 0) << dump.err;
  EXPECT_NE(dump.out.find("Subsystem\t\t00000003\t(Windows CUI)"), std::string::npos) << "a console program";
  EXPECT_NE(dump.out.find("Resource Directory [.rsrc]"), std::string::npos);
  if (access("/usr/bin/wrestool", X_OK) != 0) GTEST_SKIP() << "wrestool (Debian package icoutils) is not installed";

  // Type 16: the version information that Explorer's Details tab shows.
  auto version = inspect({"/usr/bin/wrestool", "-x", "--raw", "--type=16", kExe});
  ASSERT_EQ(version.status, 0) << version.err;
  const std::string& v = version.out;
  EXPECT_EQ(versionString(v, "ProductVersion"), "0.1.2");
  EXPECT_EQ(versionString(v, "FileVersion"), "0.1.2");
  EXPECT_EQ(versionString(v, "OriginalFilename"), "tessaro.exe");
  EXPECT_EQ(versionString(v, "ProductName"), "tessaro");
  EXPECT_EQ(versionString(v, "CompanyName"), "Quillmark");
  EXPECT_EQ(versionString(v, "FileDescription"), "tessaro: who trusts this TLS certificate");
  size_t fixed = v.find("\xBD\x04\xEF\xFE");  // VS_FIXEDFILEINFO's signature
  ASSERT_NE(fixed, std::string::npos);
  EXPECT_EQ(le32(v, fixed + 8), 0x00000001u) << "file version 0.1";
  EXPECT_EQ(le32(v, fixed + 12), 0x00020000u) << "file version .2.0";
  EXPECT_EQ(le32(v, fixed + 16), 0x00000001u) << "product version 0.1";

  // Type 24, name 1: the manifest the loader reads for a program.
  auto manifest = inspect({"/usr/bin/wrestool", "-x", "--raw", "--type=24", "--name=1", kExe});
  ASSERT_EQ(manifest.status, 0) << manifest.err;
  const std::string& m = manifest.out;
  for (const char* field :
       {"<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8</activeCodePage>",
        "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>",
        "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
        "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>",   // Windows 7
        "<supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>",   // 8
        "<supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>",   // 8.1
        "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",   // 10 and 11
        "version=\"0.1.2.0\""})
    EXPECT_NE(m.find(field), std::string::npos) << field << "\n" << m;

  // Type 14: the icon group Explorer shows, with its three sizes.
  auto icons = inspect({"/usr/bin/wrestool", "-l", "--type=14", kExe});
  EXPECT_NE(icons.out.find("--type=14"), std::string::npos) << icons.out << icons.err;
  auto sizes = inspect({"/usr/bin/wrestool", "-l", "--type=3", kExe});
  EXPECT_EQ(std::count(sizes.out.begin(), sizes.out.end(), '\n'), 3) << sizes.out;
}

// Standard output to a file, standard error on the console: the error line
// shows its UTF-8 as such, which needs the console's code page set for it too.
TEST(WineConsole, ErrorsOnTheConsoleWhileOutputIsRedirected) {
  NEEDS_EXE();
  testtool::TempDir home;
  const std::string missing = home.file("mancante-\xC3\xA8-\xE2\x9C\x93.pem");  // è and ✓
  std::string log = home.file("console.txt"), out = home.file("out.txt");
  testtool::Env env;
  env.program = "/usr/bin/script";
  env.vars["LANG"] = "C.UTF-8";
  env.vars["LC_ALL"] = "C.UTF-8";
  std::string cmd = "'" + kWine + "' '" + kExe + "' -offline '" + missing + "' >'" + out + "'";
  auto s = testtool::run({"-q", "-e", "-c", cmd, log}, home, env);
  EXPECT_EQ(s.status, 1) << s.err;
  std::string seen = testtool::readFile(log);
  EXPECT_NE(seen.find("mancante-\xC3\xA8-\xE2\x9C\x93.pem: no such file"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("\xE2\x94\x9C"), std::string::npos) << "no code page 437 box drawing in place of UTF-8";
  EXPECT_EQ(testtool::readFile(out), "");
}

// -uninstall typed as the double-click screen says runs the installed copy,
// which cannot delete its own running file: it moves it out and a helper
// deletes it once the program has ended.
TEST(WineInstall, UninstallFromTheInstalledCopyRemovesEverything) {
  NEEDS_EXE();
  testtool::TempDir home;
  const std::string copy = downloadedCopy(home);
  ASSERT_EQ(wine(copy, {"-install"}, home).status, 0);
  std::string local = localAppData();
  std::string dir = installFolder(), installed = dir + "/tessaro.exe";
  testtool::writeFile(installed + ".old", "the program before a self-update");
  auto out = wine(installed, {"-uninstall"}, home);
  EXPECT_EQ(out.status, 0) << out.out << out.err;
  EXPECT_NE(out.out.find("tessaro removed from "), std::string::npos) << out.out;
  EXPECT_FALSE(fs::exists(dir)) << "program, .old and the folder gone";
  EXPECT_EQ(regPath().find("Quillmark"), std::string::npos) << regPath();
  std::string aside = local + "/Temp/tessaro-uninstalled-1.exe";
  for (int i = 0; i < 100 && fs::exists(aside); i++) usleep(100000);
  EXPECT_FALSE(fs::exists(aside)) << "deleted once the program ended";
}

namespace {

// A loopback port that accepts and never answers: a probe of it keeps the
// program running, and the accepted connection proves it has started.
struct SilentPort {
  int fd = -1, peer = -1;
  int port = 0;
  SilentPort() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (bind(fd, (sockaddr*)&a, n) != 0 || listen(fd, 8) != 0 || getsockname(fd, (sockaddr*)&a, &n) != 0) return;
    port = ntohs(a.sin_port);
  }
  bool accepted(int ms) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return false;
    peer = accept(fd, nullptr, nullptr);
    return peer >= 0;
  }
  // Resets the held connection and every later one until `child` has ended.
  void resetUntilEnded(pid_t child) {
    auto reset = [](int s) {
      linger l{1, 0};
      setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      close(s);
    };
    reset(peer);
    peer = -1;
    int status = 0;
    for (int i = 0; i < 600 && waitpid(child, &status, WNOHANG) == 0; i++)
      if (accepted(100)) reset(peer), peer = -1;
  }
  ~SilentPort() {
    if (peer >= 0) close(peer);
    if (fd >= 0) close(fd);
  }
};

// The Windows program under wine in the background; its exit status.
pid_t wineInBackground(const std::string& program, const std::vector<std::string>& args, const testtool::TempDir& home) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    for (int fd : {0, 1, 2}) dup2(null, fd);
    setenv("HOME", home.path().c_str(), 1);
    std::vector<std::string> all = {kWine, program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(kWine.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

}  // namespace

// Installing while the installed copy runs: Windows lets a running program's
// file be renamed, not deleted, so it is moved aside and deleted once it ends.
TEST(WineInstall, InstallOverTheRunningInstalledCopy) {
  NEEDS_EXE();
  testtool::TempDir home;
  const std::string copy = downloadedCopy(home);
  ASSERT_EQ(wine(copy, {"-install"}, home).status, 0);
  std::string dir = installFolder();
  std::string installed = dir + "/tessaro.exe";

  SilentPort port;
  ASSERT_NE(port.port, 0);
  pid_t running = wineInBackground(installed, {"-t", "10s", "127.0.0.1:" + std::to_string(port.port)}, home);
  ASSERT_TRUE(port.accepted(60000)) << "the installed copy started and connected";

  std::string next = testtool::readFile(kExe) + std::string("another build");  // still a program: the tail is ignored
  home.write("download/tessaro.exe", next);
  auto in = wine(copy, {"-install"}, home);
  EXPECT_EQ(in.status, 0) << in.out << in.err;
  EXPECT_NE(in.out.find("tessaro installed in "), std::string::npos) << in.out;
  EXPECT_TRUE(testtool::readFile(installed) == next) << "the new copy is in place";
  EXPECT_FALSE(fs::exists(installed + ".new")) << "no copy left behind";

  port.resetUntilEnded(running);  // the probe fails and the old copy ends
  for (int i = 0; i < 100 && fs::exists(installed + ".old"); i++) usleep(100000);
  EXPECT_FALSE(fs::exists(installed + ".old")) << "the old copy, moved aside, deleted once it ended";
  auto v = wine(installed, {"-version"}, home);
  EXPECT_EQ(v.status, 0) << v.err;
  EXPECT_EQ(wine(copy, {"-uninstall"}, home).status, 0);
  EXPECT_FALSE(fs::exists(dir));
}

// The gate examples of the README and the manual, and each spelling of the
// gate, pasted into a batch file as printed and run by cmd: every item
// reaches the program and no redirection writes a file. The program is
// named by its path, with -offline -json before the rest of the line.
TEST(WineConsole, GateExamplesRunAsPrintedInCmd) {
  NEEDS_EXE();
  testtool::TempDir home;
  std::vector<std::string> lines = testgate::examplesIn(testtool::readFile(TESSARO_SOURCE_DIR "/README.md"));
  for (const std::string& l : testgate::examplesIn(onLinux({"-help"}, home).out)) lines.push_back(l);
  ASSERT_GE(lines.size(), 2u) << "a gate example in the README and in the manual";
  for (const std::string& l : testgate::spellings()) lines.push_back(l);

  testcert::Cert leaf = testcert::makeLeaf("paste.test", testcert::makeCA("Paste Root"), {"paste.test"});
  const std::string mark = "=== example ";
  testtool::TempDir dir;
  dir.write("cert.pem", testcert::pem(leaf));
  std::string bat = "@echo off\r\n";
  for (size_t i = 0; i < lines.size(); i++)
    bat += "echo " + mark + std::to_string(i) + "\r\n\"" + asWindows(kExe) + "\" -offline -json" +
           lines[i].substr(std::string("tessaro").size()) + "\r\n";
  dir.write("examples.bat", bat);
  testtool::Env env;
  env.cwd = dir.path();
  auto w = wine("cmd", {"/c", asWindows(dir.file("examples.bat"))}, home, env);

  for (size_t i = 0; i < lines.size(); i++) {
    size_t from = w.out.find(mark + std::to_string(i) + "\r\n");
    ASSERT_NE(from, std::string::npos) << lines[i] << "\n" << w.out << w.err;
    std::string out = w.out.substr(from, w.out.find(mark + std::to_string(i + 1) + "\r\n") - from);
    for (const std::string& item : testgate::requireItems(lines[i]))
      EXPECT_NE(out.find(testgate::jsonItem(item)), std::string::npos) << lines[i] << ": " << item << "\n" << out;
  }
  EXPECT_EQ(testgate::strayFiles(dir.path(), {"cert.pem", "examples.bat"}), std::vector<std::string>{});
}
