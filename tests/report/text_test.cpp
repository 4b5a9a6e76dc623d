// The terminal report: exact layout of every block from hand-made records.
#include "report/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "checks/checks.h"
#include "report/fixture.h"

using namespace tessaro;

namespace {

using reportfix::row;

Analysis serverRecord() {
  Analysis a;
  a.Version = "0.1.2";
  a.Target = "shop.example";
  a.Data = {"2026-01-02", "cache", "update failed"};
  a.Source = "server";
  a.Leaf.Name = "shop.example";
  a.Leaf.Issuer = "Mid CA";
  a.Leaf.NotBefore = "2026-01-01";
  a.Leaf.NotAfter = "2026-04-01";
  a.Leaf.Key = "ECDSA P-256";
  a.Leaf.SAN = {"shop.example", "www.shop.example"};
  CertInfo leafInfo = a.Leaf;
  a.Chain = {leafInfo};
  a.Incomplete = true;
  a.AIA = {AIAStep{"shop.example", "http://ca.test/mid.der", "Mid CA", "", nullptr},
           AIAStep{"Mid CA", "http://ca.test/root.der", "", "HTTP 404", nullptr}};
  Served s;
  s.Versions = {"TLS 1.3", "TLS 1.2"};
  s.Group = "X25519MLKEM768";
  s.PQ = true;
  a.Server = s;
  a.Families = {{"android", "Android", "no version trusts it", "none", {}},
                {"apple", "iOS / macOS", "from iOS 13 / macOS 10.15 on", "some", {}}};
  a.Coverage = {row("android", "android-10", "Android 10", "trusted", "not-trusted", {"x"}),
                row("apple", "ios12-macos10.14", "iOS 12 / macOS 10.14", "not-trusted", "not-trusted",
                    {"no chain reaches a root of this system", "second"}),
                row("apple", "ios13-macos10.15", "iOS 13 / macOS 10.15", "trusted", "not-trusted"),
                row("windows", "current", "Windows", "trusted", "not-trusted"),
                row("routeros", "7.18", "RouterOS 7.18", "not-trusted", "not-trusted"),
                row("routeros", "7.19", "RouterOS 7.19", "trusted", "ask"),
                row("routeros", "7.20", "RouterOS 7.20", "trusted", "trusted")};
  ChainOption wide;
  wide.Path = {"shop.example", "Mid CA"};
  wide.Stores = 12;
  wide.Roots = {"Root A", "Root B"};
  ChainOption served;
  served.Path = {"shop.example"};
  served.Stores = 3;
  served.AllSent = true;
  served.Roots = {"Root A"};
  a.Chains = {wide, served};
  CTReport ct;
  ct.Domain = "shop.example";
  ct.Source = "Cert Spotter (SSLMate)";
  ct.Certs.resize(2);
  ct.Issuers = {{"Mid CA", 2}, {"A CA", 1}};
  for (int i = 0; i < 16; i++) ct.Names.push_back("n" + std::to_string(i) + ".shop.example");
  a.CT = ct;
  a.Checks = {{"ok", "the certificate covers shop.example", {}},
              {"warn", "the server does not offer TLS 1.3", {}},
              {"bad", "bad thing", {}},
              {"info", "key ECDSA P-256, signature ECDSA-SHA256", {}}};
  return a;
}

// Wide enough that no line folds, unless a width is given.
std::string print(const Analysis& a, bool all, size_t width = 1000, bool colour = false) {
  std::ostringstream out;
  printText(a, all, out, {width, colour, "en"});
  return out.str();
}

}  // namespace

TEST(PrintText, WholeServerReport) {
  const std::string want =
      "✗ Not trusted on current systems · left out: Android, iOS / macOS\n"
      "tessaro 0.1.2 — shop.example\n"
      "root data 2026-01-02 (cache) · update failed\n"
      "\n"
      "Certificate   shop.example  ← issued by Mid CA\n"
      "              valid 2026-01-01 → 2026-04-01, ECDSA P-256\n"
      "              names: shop.example, www.shop.example\n"
      "Served chain  1. shop.example\n"
      "              + Mid CA downloaded from AIA http://ca.test/mid.der\n"
      "              missing issuer of Mid CA: AIA http://ca.test/root.der → HTTP 404\n"
      "Server        TLS 1.3, TLS 1.2 · key exchange X25519MLKEM768 · post-quantum: yes\n"
      "\n"
      "WHO IS LEFT OUT\n"
      "  Android       no version trusts it\n"
      "  iOS / macOS   from iOS 13 / macOS 10.15 on\n"
      "\n"
      "DOES YOUR MIKROTIK TRUST IT?\n"
      "  (RouterOS as TLS client: /tool fetch check-certificate=yes, e-mail, ACME)\n"
      "  7.18 ✗ no store   7.19 ?   7.20 ✓\n"
      "\n"
      "BEHIND A CAPTIVE PORTAL (hotspot, no Internet before login)\n"
      // folded at 80 columns, the folds under the text
      "  ✗ the chain is incomplete: online, Apple and Windows download the missing\n"
      "    intermediate (AIA); behind a captive portal that download is blocked until\n"
      "    login. Not recommended for hotspot pages.\n"
      "    lose access behind a captive portal: iOS / macOS (1 of 2 versions), Windows\n"
      "\n"
      "CHAINS THAT WORK\n"
      "   12 versions  shop.example → Mid CA → [Root A / Root B]  ← widest coverage\n"
      "    3 versions  shop.example → [Root A]  ← served now\n"
      "\n"
      "CERTIFICATE TRANSPARENCY\n"
      "  (Cert Spotter (SSLMate), valid certificates for shop.example and subdomains)\n"
      "  2 valid certificates, 16 public names · issuers: A CA 1, Mid CA 2\n"
      // wrap rejoins the words with single spaces
      "  n0.shop.example n1.shop.example n2.shop.example n3.shop.example\n"
      "  n4.shop.example n5.shop.example n6.shop.example n7.shop.example\n"
      "  n8.shop.example n9.shop.example n10.shop.example n11.shop.example\n"
      "  n12.shop.example n13.shop.example n14.shop.example … +1\n"
      "\n"
      "CHECKS\n"
      "  ✓ the certificate covers shop.example\n"
      "  ⚠ the server does not offer TLS 1.3\n"
      "  ✗ bad thing\n"
      "  · key ECDSA P-256, signature ECDSA-SHA256\n"
      "\n"
      "ALL VERSIONS                         online  served-chain-only\n"
      "  Android 10                         ✓       ✗\n"
      "  iOS 12 / macOS 10.14               ✗       ✗  no chain reaches a root of this\n"
      "                                                system\n"
      "  iOS 13 / macOS 10.15               ✓       ✗\n"
      "  Windows                            ✓       ✗\n"
      "  RouterOS 7.18                      ✗       ✗\n"
      "  RouterOS 7.19                      ✓       ?\n"
      "  RouterOS 7.20                      ✓       ✓\n";
  EXPECT_EQ(print(serverRecord(), true, 80), want);
}

TEST(PrintText, TrustMapStripsInsteadOfTheTable) {
  Analysis a = serverRecord();
  const std::string strips =
      "\n"
      "TRUST MAP\n"
      "  (one mark per version, in the order of -all: ✓ trusted, ? asks, ✗ not trusted)\n"
      "  Android       ✗\n"
      "  iOS / macOS   ✗✓\n"
      "  Windows       ✓\n"
      "  RouterOS      ✗?✓\n"
      "\n"
      "(every version, one by one: -all, or the HTML report: -r)\n";
  EXPECT_TRUE(print(a, false, 80).ends_with(strips)) << print(a, false, 80);
  EXPECT_EQ(print(a, true, 80).find("TRUST MAP"), std::string::npos) << "-all keeps the full table";

  // A server's handshakes: a second strip beneath each family.
  for (auto& c : a.Coverage) c.Connects = "yes";
  a.Coverage[1].Connects = "no";
  a.Coverage[2].Connects = "unknown";
  EXPECT_NE(print(a, false, 80).find("  (the line beneath, the handshake: ✓ connects, ✗ does not, ? not known)\n"
                                     "  Android       ✗\n"
                                     "                ✓  connects\n"
                                     "  iOS / macOS   ✗✓\n"
                                     "                ✗?  connects\n"),
            std::string::npos)
      << print(a, false, 80);

  // Groups of five, folded between groups under the first mark.
  a.Coverage.clear();
  for (int i = 0; i < 60; i++) a.Coverage.push_back(row("android", std::to_string(i), "A " + std::to_string(i), "trusted", "trusted"));
  EXPECT_NE(print(a, false, 80).find("\n  Android       ✓✓✓✓✓ ✓✓✓✓✓ ✓✓✓✓✓ ✓✓✓✓✓ ✓✓✓✓✓ ✓✓✓✓✓ ✓✓✓✓✓ ✓✓✓✓✓ ✓✓✓✓✓ ✓✓✓✓✓\n"
                                     "                ✓✓✓✓✓ ✓✓✓✓✓\n"),
            std::string::npos)
      << print(a, false, 80);
}

TEST(PrintText, FileTargetBlocks) {
  Analysis a = serverRecord();
  a.Source = "file";
  a.Server.reset();
  a.CT.reset();
  a.Leaf.SAN.clear();
  a.AIA.clear();
  a.Chains.resize(1);
  a.Chain.push_back(a.Leaf);
  a.Chain[1].Name = "Mid CA";
  a.Coverage.clear();
  std::string out = print(a, false);
  EXPECT_NE(out.find("\nFile chain    1. shop.example  2. Mid CA\n\nWHO IS LEFT OUT") , std::string::npos) << out;
  for (const char* absent : {"names:", "Server  ", "CAPTIVE", "CHAINS THAT WORK", "TRANSPARENCY", "ALL VERSIONS"})
    EXPECT_EQ(out.find(absent), std::string::npos) << absent;
  EXPECT_NE(out.find("ACME)\n  \n"), std::string::npos) << "no RouterOS row: two spaces";
  EXPECT_TRUE(out.ends_with("\n(every version, one by one: -all, or the HTML report: -r)\n"));
}

TEST(PrintText, RootOrCATargetLine) {
  for (auto [kind, line] : {std::pair{"root", "a root certificate: "}, std::pair{"ca", "a CA certificate: "},
                            std::pair{"", "certificate: the verdicts"}}) {
    Analysis a = serverRecord();
    a.targetKind = kind;
    std::string out = print(a, false);
    EXPECT_EQ(out.find(line) != std::string::npos, *kind != 0) << kind << "\n" << out;
  }
}

TEST(PrintText, ChainTagsAndCaptiveVariants) {
  Analysis a = serverRecord();
  a.Chains[0].AllSent = true;
  std::string out = print(a, false);
  EXPECT_NE(out.find("[Root A / Root B]  ← served now\n    3 versions  shop.example → [Root A]  ← served now\n"),
            std::string::npos);
  // Incomplete, but nothing opens online that fails served: no "lose access" line.
  for (auto& c : a.Coverage) c.ServedVerdict = c.OnlineVerdict;
  out = print(a, false);
  EXPECT_NE(out.find("Not recommended for hotspot pages.\n\nCHAINS"), std::string::npos);
  a.Incomplete = false;
  EXPECT_NE(print(a, false).find(
                "  ✓ the whole chain is served: nothing to download, opens behind a captive portal too\n"),
            std::string::npos);
  a.CT->Error = "timeout";
  EXPECT_NE(print(a, false).find("subdomains)\n  not available: timeout\n"), std::string::npos);
}

TEST(PrintText, WidthsCountCharactersAndLongLabelsPush) {
  Analysis a = serverRecord();
  a.Coverage = {row("android", "x", "Ünïcödé 10", "ask", "trusted", {"why"}),
                row("android", "y", std::string(40, 'L'), "trusted", "trusted")};
  std::string out = print(a, true);
  EXPECT_NE(out.find("\n  Ünïcödé 10                         ?       ✓  why\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n  " + std::string(40, 'L') + " ✓       ✓\n"), std::string::npos);
}

TEST(PrintText, ControlCharactersFromCertificatesAreEscaped) {
  Analysis a = serverRecord();
  a.Leaf.Name = "evil\x1b[2J\x07name";
  a.Leaf.Issuer = "C1\xc2\x9b" "31m";
  a.Leaf.SAN = {"a\nb.test", "bad\xff"};
  a.Checks = {{"bad", "line\rover\x7f", {}}};
  a.Chains[0].Path = {"x\ty", "abc\xe2\x80\xae" "exe.txt"};
  a.Chains[0].Roots = {"Root\xe2\x80\x8b" "A", "Root B"};
  std::string out = print(a, true);
  EXPECT_NE(out.find("Certificate   evil\\x1b[2J\\x07name  ← issued by C1\\u009b31m\n"), std::string::npos) << out;
  EXPECT_NE(out.find("names: a\\x0ab.test, bad\\xff\n"), std::string::npos);
  EXPECT_NE(out.find("  ✗ line\\x0dover\\x7f\n"), std::string::npos);
  EXPECT_NE(out.find("  12 versions  x\\x09y → abc\\u202eexe.txt → [Root\\u200bA / Root B]"), std::string::npos) << out;
  for (char c : out) EXPECT_FALSE((unsigned char)c < 0x20 && c != '\n') << (int)c;
  EXPECT_EQ(out.find("\xc2\x9b"), std::string::npos);
}

TEST(PrintText, HandshakeNotesAndColumn) {
  Analysis a = serverRecord();
  a.Coverage.resize(1);
  a.Coverage[0].Connects = "no";
  a.Coverage[0].OnlineVerdict = "not-trusted";
  a.Coverage[0].ConnectReason = "TLS 1.3 only, this system stops at TLS 1.2";
  a.Coverage.push_back(row("windows", "current", "Windows", "trusted", "trusted"));
  a.Coverage[1].Connects = "yes";
  a.Coverage[1].ConnectReason = "TLS 1.3 with TLS_AES_128_GCM_SHA256 over X25519";
  SharedStoreVersion w7;
  w7.Family = "windows";
  w7.Label = "Windows 7";
  w7.Store = "current";
  w7.Connects = "unknown";
  w7.ConnectReason = "not documented";
  a.SharedStoreVersions = {w7};
  a.Families[0].Handshake = {"Android 7.0–9: trusted, but cannot connect: TLS 1.3 only"};
  std::string out = print(a, true);
  EXPECT_NE(out.find("\n  Android       no version trusts it\n                Android 7.0–9: trusted, but cannot connect: TLS 1.3 "
                     "only\n  iOS / macOS"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\nALL VERSIONS                         online  served-chain-only  connects\n"
                     "  Android 10                         ✗       ✗                  ✗  x\n"
                     "  Windows                            ✓       ✓                  ✓  TLS 1.3 with "
                     "TLS_AES_128_GCM_SHA256 over X25519\n"
                     "  Windows 7                          ✓       ✓                  ?  not documented\n"),
            std::string::npos)
      << out;
  a.Source = "file";
  EXPECT_NE(print(a, false).find("\n  (connection not checked: a certificate file has no server to negotiate with)\n"),
            std::string::npos);
}

TEST(PrintText, UncoveredNameOnTheFirstScreen) {
  Analysis a = serverRecord();
  a.Checks[0] = makeCheck("bad", "c_name_bad", {std::string("www.shop.example"), std::string("shop.example")});
  std::string out = print(a, false);
  EXPECT_NE(out.find("              names: shop.example, www.shop.example\n"
                     "              ✗ the certificate does NOT cover www.shop.example (it covers: shop.example)\n"
                     "Served chain  "),
            std::string::npos)
      << out;
  EXPECT_LT(out.find("does NOT cover"), out.find("WHO IS LEFT OUT"));
  a.Checks[0] = makeCheck("ok", "c_name_ok", {std::string("shop.example")});
  EXPECT_EQ(print(a, false).find("does NOT cover"), std::string::npos);
}

// ALPN beside the key exchange; one line per enumerated version, then OCSP.
TEST(PrintText, ServerBlockWithEnumeration) {
  Analysis a = serverRecord();
  Served& s = *a.Server;
  s.Versions = {"TLS 1.2", "TLS 1.3"};
  s.Group = "X25519";
  s.ALPN = "h2";
  auto suite = [](const char* kex, bool fs, const char* mode) {
    SuiteInfo i;
    i.Kex = kex;
    i.FS = fs;
    i.Mode = mode;
    return i;
  };
  s.Suites = {{"TLS 1.2", {suite("ECDHE", true, "AEAD"), suite("DHE", true, "AEAD"), suite("RSA", false, "CBC")}},
              {"TLS 1.3", {suite("", true, "AEAD"), suite("", true, "AEAD")}}};
  s.ServerOrder = {{"TLS 1.2", true}};
  s.Groups = {{"TLS 1.2", {"X25519", "P-256"}}, {"TLS 1.3", {"X25519MLKEM768", "X25519"}}};
  s.DHBits = 2048;
  s.OCSP = false;
  std::string out = print(a, false);
  EXPECT_NE(out.find("Server        TLS 1.2, TLS 1.3 · key exchange X25519 · ALPN h2 · post-quantum: yes\n"
                     "              TLS 1.2: 3 suites, 1 without forward secrecy, 1 CBC; server order: yes; "
                     "groups: X25519, P-256, DHE 2048 bits\n"
                     "              TLS 1.3: 2 suites; groups: X25519MLKEM768, X25519\n"
                     "              OCSP stapling: no\n\nWHO IS LEFT OUT"),
            std::string::npos)
      << out;
  s.Suites = {{"TLS 1.2", {suite("ECDHE", true, "AEAD")}}};
  s.Groups.clear();
  s.ServerOrder.clear();
  s.OCSP.reset();
  s.ALPN.clear();
  out = print(a, false);
  EXPECT_NE(out.find("· key exchange X25519 · post-quantum: yes\n"
                     "              TLS 1.2: 1 suite, all forward secret, AEAD only\n\nWHO"),
            std::string::npos)
      << out;
}

namespace {

size_t columns(const std::string& line) {
  return (size_t)std::count_if(line.begin(), line.end(), [](char c) { return ((unsigned char)c & 0xC0) != 0x80; });
}

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

}  // namespace

// Every line fits the width, and folding only moves words: none is lost, cut or reordered.
TEST(PrintText, FoldsEveryLineToTheWidth) {
  Analysis a = serverRecord();
  a.Checks.push_back({"warn", std::string(30, 'w') + " and a long sentence that goes on past any narrow terminal's edge", {}});
  a.Coverage.push_back(row("linux", "debian-12", "Debian 12 (bookworm) with a long label", "not-trusted", "not-trusted",
                           {"no chain reaches a root of this system, and a second clause to fold"}));
  const std::string wide = print(a, true);
  for (size_t width : {40u, 52u, 64u, 80u, 132u}) {
    const std::string out = print(a, true, width);
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) EXPECT_LE(columns(line), width) << width << ": " << line;
    EXPECT_EQ(words(out), words(wide)) << width;
  }
  // RouterOS cells and family names are never split across lines.
  EXPECT_NE(print(a, false, 40).find("\n  7.18 ✗ no store   7.19 ?   7.20 ✓\n"), std::string::npos);
  EXPECT_NE(print(a, false, 56).find("left out: Android,\n  iOS / macOS\n"), std::string::npos);
}

TEST(PrintText, ColoursOnlyTheMarksWhenAsked) {
  for (bool all : {true, false}) {  // the full table, or the trust map's strips
    const std::string plain = print(serverRecord(), all, 80);
    const std::string coloured = print(serverRecord(), all, 80, true);
    EXPECT_EQ(plain.find('\x1b'), std::string::npos);
    for (const char* painted : {"\x1b[32m✓\x1b[0m", "\x1b[31m✗\x1b[0m", "\x1b[33m⚠\x1b[0m"})
      EXPECT_NE(coloured.find(painted), std::string::npos) << painted;
    std::string stripped = coloured;
    for (const char* code : {"\x1b[32m", "\x1b[31m", "\x1b[33m", "\x1b[0m"})
      for (size_t at; (at = stripped.find(code)) != std::string::npos;) stripped.erase(at, std::strlen(code));
    EXPECT_EQ(stripped, plain);
  }
}

// The first line is the verdict, in the run's language, naming the families left out.
TEST(PrintText, StartsWithTheVerdict) {
  auto firstLine = [](const Analysis& a, const std::string& lang) {
    std::ostringstream out;
    printText(a, false, out, {200, false, lang});
    return out.str().substr(0, out.str().find('\n'));
  };
  Analysis good = serverRecord();
  good.Incomplete = false;
  good.Checks = {{"ok", "fine", {}}};
  for (auto& f : good.Families) f.State = "all";
  Analysis some = good;
  some.Families[0].State = "some";
  Analysis incomplete = some;
  incomplete.Incomplete = true;
  Analysis bad = some;
  bad.Checks.push_back({"bad", "expired", {}});
  struct Case {
    const Analysis* a;
    std::string lang, want;
  } cases[] = {
      {&good, "en", "✓ Trusted everywhere we know of"},
      {&some, "en", "⚠ Trusted, but some devices are left out · left out: Android"},
      {&some, "it", "⚠ Fidato, ma qualche dispositivo resta fuori · restano fuori: Android"},
      {&incomplete, "en",
       "⚠ The chain is incomplete: it works only where the missing piece is downloaded · left out: Android"},
      {&bad, "en", "✗ Not trusted on current systems · left out: Android"},
  };
  for (const Case& c : cases) EXPECT_EQ(firstLine(*c.a, c.lang), c.want);
}
