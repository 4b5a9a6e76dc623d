// The handshake decision against fixture client rows: which version, suite
// and group a system agrees on with a server, why it cannot, and when the
// row does not say enough to tell.
#include "analysis/connect.h"

#include <gtest/gtest.h>

using namespace tessaro;
using Strings = std::vector<std::string>;

namespace {

const std::string kEcdheRsa = "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", kEcdheRsa256 = "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384",
                  kDheRsa = "TLS_DHE_RSA_WITH_AES_128_GCM_SHA256", kRsa = "TLS_RSA_WITH_AES_128_GCM_SHA256",
                  kCbc = "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", kAes128 = "TLS_AES_128_GCM_SHA256",
                  kAes256 = "TLS_AES_256_GCM_SHA384", kChacha = "TLS_CHACHA20_POLY1305_SHA256";

ClientRow row(std::optional<std::string> min, std::optional<std::string> max, std::optional<bool> tls13) {
  ClientRow r;
  r.Family = "test";
  r.Version = "1";
  r.MinTLS = min;
  r.MaxTLS = max;
  r.TLS13Default = tls13;
  return r;
}

// A TLS 1.2 system that still offers DHE and P-521 (like Android 7).
ClientRow oldPhone() {
  ClientRow r = row("TLSv1.0", "TLSv1.2", false);
  r.Suites12 = Strings{kEcdheRsa, kDheRsa, kCbc, kRsa};
  r.Suites13 = Strings{};
  r.Groups = Strings{"secp256r1", "secp384r1", "secp521r1"};
  r.FFDHE = true;
  r.Sigalgs = Strings{"rsa_pkcs1_sha256", "ecdsa_secp256r1_sha256"};
  return r;
}

// A TLS 1.2 system without DHE and P-521 (like Android 8 and 9).
ClientRow midPhone() {
  ClientRow r = row("TLSv1.0", "TLSv1.2", false);
  r.Suites12 = Strings{kEcdheRsa, kCbc, kRsa};
  r.Suites13 = Strings{};
  r.Groups = Strings{"x25519", "secp256r1", "secp384r1"};
  r.FFDHE = false;
  r.Sigalgs = Strings{"ecdsa_secp256r1_sha256", "rsa_pss_rsae_sha256", "rsa_pkcs1_sha256"};
  return r;
}

// TLS 1.2 and 1.3 (like Android 10 and later); `min` TLS 1.2 like Android 15.
ClientRow newPhone(const std::string& min = "TLSv1.0") {
  ClientRow r = midPhone();
  r.MinTLS = min;
  r.MaxTLS = "TLSv1.3";
  r.TLS13Default = true;
  r.Suites13 = Strings{kAes128, kAes256, kChacha};
  return r;
}

// Only the maximum version is documented (like iOS 13 on).
ClientRow versionsOnly() { return row(std::nullopt, "TLSv1.3", true); }

ServerOffer server(std::vector<uint16_t> versions) {
  ServerOffer s;
  s.versions = std::move(versions);
  s.key = "RSA 2048";
  return s;
}

ServerOffer tls13Only() {
  ServerOffer s = server({0x0304});
  s.suites[0x0304] = {kAes256, kChacha, kAes128};
  s.groups[0x0304] = {29, 23, 24};
  return s;
}

ServerOffer dheOnly() {
  ServerOffer s = server({0x0303});
  s.suites[0x0303] = {kDheRsa, "TLS_DHE_RSA_WITH_AES_256_GCM_SHA384"};
  s.groups[0x0303] = {};
  s.dheBits = 2048;
  return s;
}

ServerOffer p521Only() {
  ServerOffer s = server({0x0303});
  s.suites[0x0303] = {kEcdheRsa256, kEcdheRsa};
  s.groups[0x0303] = {25};
  return s;
}

ServerOffer ordinary() {
  ServerOffer s = server({0x0303, 0x0304});
  s.suites[0x0303] = {kEcdheRsa256, kEcdheRsa, kCbc};
  s.suites[0x0304] = {kAes256, kChacha, kAes128};
  s.groups[0x0303] = {29, 23, 24, 25};
  s.groups[0x0304] = {0x11EC, 29, 23, 24, 25};
  return s;
}

struct Case {
  const char* what;
  ServerOffer server;
  ClientRow client;
  const char* connects;
  NoteKey reason;
};

}  // namespace

TEST(Negotiate, TableOfServersAndClients) {
  ServerOffer rsaOnly = server({0x0303});
  rsaOnly.suites[0x0303] = {kRsa};
  rsaOnly.groups[0x0303] = {};
  ServerOffer tls10 = server({0x0301});
  tls10.suites[0x0301] = {kCbc};
  tls10.groups[0x0301] = {29, 23};
  ServerOffer wide = ordinary();
  wide.versions = {0x0301, 0x0302, 0x0303, 0x0304};
  ServerOffer noSuites = server({0x0303, 0x0304});  // versions seen, nothing enumerated
  ServerOffer nothing = server({});
  ServerOffer ecdsa = tls13Only();
  ecdsa.key = "ECDSA P-384";
  ServerOffer half = p521Only();  // some enumeration handshakes unanswered
  half.partial = true;
  ServerOffer tls13Untested12 = tls13Only();  // the TLS 1.2 probe got no answer
  tls13Untested12.untested = {0x0303};
  ServerOffer pqOnly = tls13Only();
  pqOnly.groups[0x0304] = {0x11EC};

  ClientRow win7 = oldPhone();
  win7.MaxTLS = "TLSv1.0";
  ClientRow win7Bare = win7;  // no TLS 1.2 suites: the system has none to turn on
  win7Bare.Suites12 = Strings{};
  ServerOffer server12Only = ordinary();
  server12Only.versions = {0x0303};
  ClientRow win10 = midPhone();
  win10.TLS13Default = std::nullopt;  // its maximum TLS 1.2 still decides
  ClientRow maybe13 = newPhone();
  maybe13.TLS13Default = std::nullopt;
  ClientRow noPss = newPhone();
  noPss.Sigalgs = Strings{"rsa_pkcs1_sha256"};
  ClientRow p256Only = newPhone();
  p256Only.Sigalgs = Strings{"ecdsa_secp256r1_sha256", "rsa_pss_rsae_sha256"};
  ClientRow noGroups = midPhone();
  noGroups.Groups = std::nullopt;
  ClientRow onlyDheUnknown = versionsOnly();
  onlyDheUnknown.MinTLS = "TLSv1.0";
  onlyDheUnknown.MaxTLS = "TLSv1.2";
  onlyDheUnknown.FFDHE = false;
  ClientRow hybridPartial = versionsOnly();
  hybridPartial.Suites13 = Strings{kAes128};
  hybridPartial.Groups = Strings{"X25519MLKEM768"};
  hybridPartial.Partial = {"groups"};
  ClientRow win11 = newPhone();
  win11.MinTLS = std::nullopt;  // TLS 1.2 suites listed: TLS 1.2 is offered

  const Case cases[] = {
      {"TLS 1.3 only vs TLS 1.2 system", tls13Only(), midPhone(), "no", {"connect_only", {"TLS 1.3", "TLS 1.2"}}},
      {"TLS 1.3 only vs TLS 1.3 system: client's suite and group order", tls13Only(), newPhone(), "yes",
       {"connect_ok", {"TLS 1.3", kAes128, "X25519"}}},
      {"TLS 1.3 only vs version-only row", tls13Only(), versionsOnly(), "unknown", {"connect_unknown_suites", {}}},
      {"TLS 1.3 only, maximum 1.3 but default not stated", tls13Only(), maybe13, "unknown",
       {"connect_unknown_versions", {}}},
      {"TLS 1.3 only vs maximum 1.2 with TLS 1.3 default not stated", tls13Only(), win10, "no",
       {"connect_only", {"TLS 1.3", "TLS 1.2"}}},
      // Its TLS 1.2 suites are listed: TLS 1.2 is there but off by default.
      {"TLS 1.2+1.3 vs TLS 1.0 system default", ordinary(), win7, "no",
       {"connect_from_default", {"TLS 1.2", "TLS 1.0"}}},
      {"TLS 1.2 only vs TLS 1.0 system default", server12Only, win7, "no",
       {"connect_only_default", {"TLS 1.2", "TLS 1.0"}}},
      {"TLS 1.2+1.3 vs TLS 1.0 system without TLS 1.2", ordinary(), win7Bare, "no",
       {"connect_from", {"TLS 1.2", "TLS 1.0"}}},
      {"TLS 1.0 only vs TLS 1.2-minimum system", tls10, newPhone("TLSv1.2"), "no",
       {"connect_too_old", {"TLS 1.0", "TLS 1.2"}}},
      {"TLS 1.0 only vs TLS 1.0 system", tls10, midPhone(), "yes", {"connect_ok", {"TLS 1.0", kCbc, "X25519"}}},
      {"DHE only vs DHE system", dheOnly(), oldPhone(), "yes", {"connect_ok", {"TLS 1.2", kDheRsa, "DHE 2048"}}},
      {"DHE only vs system without DHE", dheOnly(), midPhone(), "no", {"connect_no_dhe", {}}},
      {"DHE only vs suites unknown but DHE stated off", dheOnly(), onlyDheUnknown, "no", {"connect_no_dhe", {}}},
      {"P-521 only vs system with P-521", p521Only(), oldPhone(), "yes",
       {"connect_ok", {"TLS 1.2", kEcdheRsa, "P-521"}}},
      {"P-521 only vs system without P-521", p521Only(), midPhone(), "no", {"connect_no_group", {}}},
      {"P-521 only, partial enumeration: absence proves nothing", half, midPhone(), "unknown",
       {"connect_unknown_server", {}}},
      {"partial enumeration still finds what both accept", half, oldPhone(), "yes",
       {"connect_ok", {"TLS 1.2", kEcdheRsa, "P-521"}}},
      {"P-521 only vs groups not documented", p521Only(), noGroups, "unknown", {"connect_unknown_groups", {}}},
      {"RSA key transport only", rsaOnly, midPhone(), "yes", {"connect_ok_rsa", {"TLS 1.2", kRsa}}},
      {"RSA key transport only vs ECDHE-only client", rsaOnly, [] {
         ClientRow r = midPhone();
         r.Suites12 = Strings{kEcdheRsa};
         return r;
       }(), "no", {"connect_no_suite", {}}},
      {"groups unknown before a suite that needs none: connects, choice not certain", [] {
         ServerOffer s = p521Only();
         s.suites[0x0303].push_back(kRsa);
         return s;
       }(), noGroups, "yes", {"connect_ok_version", {"TLS 1.2"}}},
      {"ordinary server vs every kind of system", ordinary(), oldPhone(), "yes",
       {"connect_ok", {"TLS 1.2", kEcdheRsa, "P-256"}}},
      {"ordinary server, highest common version first", wide, newPhone(), "yes",
       {"connect_ok", {"TLS 1.3", kAes128, "X25519"}}},
      {"TLS 1.2 offered by a row that lists TLS 1.2 suites but no minimum", p521Only(), [&] {
         ClientRow r = win11;
         r.Groups = Strings{"secp521r1"};
         return r;
       }(), "yes", {"connect_ok", {"TLS 1.2", kEcdheRsa, "P-521"}}},
      {"TLS 1.2 with no minimum and no suites listed", p521Only(), versionsOnly(), "unknown",
       {"connect_unknown_versions", {}}},
      {"RSA key in TLS 1.3 needs PSS", tls13Only(), noPss, "no", {"connect_no_sigalg", {}}},
      {"P-384 key in TLS 1.3 needs its own scheme", ecdsa, p256Only, "no", {"connect_no_sigalg", {}}},
      {"signature schemes not judged when the row has none", ecdsa, [] {
         ClientRow r = newPhone();
         r.Sigalgs = std::nullopt;
         return r;
       }(), "yes", {"connect_ok", {"TLS 1.3", kAes128, "X25519"}}},
      {"server learned nothing", nothing, newPhone(), "unknown", {"connect_unknown_server", {}}},
      {"server suites not enumerated", noSuites, newPhone(), "unknown", {"connect_unknown_server", {}}},
      {"an unanswered version probe the client would use proves no refusal", tls13Untested12, midPhone(), "unknown",
       {"connect_unknown_server", {}}},
      {"an unanswered version probe below the client's choice changes nothing", tls13Untested12, newPhone(), "yes",
       {"connect_ok", {"TLS 1.3", kAes128, "X25519"}}},
      {"an unanswered version probe the client would not use", tls13Untested12, win7, "no",
       {"connect_only", {"TLS 1.3", "TLS 1.0"}}},
      {"a partial group list that matches", pqOnly, hybridPartial, "yes", {"connect_ok_version", {"TLS 1.3"}}},
      {"a partial group list that misses is not a refusal", tls13Only(), hybridPartial, "unknown",
       {"connect_unknown_groups", {}}},
      {"a full group list that misses", pqOnly, newPhone(), "no", {"connect_no_group", {}}},
      {"every field null", ordinary(), row(std::nullopt, std::nullopt, std::nullopt), "unknown",
       {"connect_unknown_versions", {}}},
  };
  for (const auto& c : cases) {
    Handshake h = negotiate(c.server, c.client);
    EXPECT_EQ(h.Connects, c.connects) << c.what;
    EXPECT_EQ(h.Reason.key, c.reason.key) << c.what;
    EXPECT_EQ(h.Reason.args, c.reason.args) << c.what << ": " << tr("en", h.Reason);
  }
}

TEST(Negotiate, NamesWhatTheyAgreeOn) {
  Handshake h = negotiate(ordinary(), newPhone());
  EXPECT_EQ(h.Version, 0x0304);
  EXPECT_EQ(h.Suite, kAes128);
  EXPECT_EQ(h.Group, "X25519");
  EXPECT_EQ(tr("en", h.Reason), "TLS 1.3 with TLS_AES_128_GCM_SHA256 over X25519");
  EXPECT_EQ(tr("it", h.Reason), "TLS 1.3 con TLS_AES_128_GCM_SHA256 su X25519");
  Handshake no = negotiate(tls13Only(), midPhone());
  EXPECT_EQ(tr("en", no.Reason), "TLS 1.3 only, this system stops at TLS 1.2");
  EXPECT_EQ(tr("it", no.Reason), "solo TLS 1.3, questo sistema si ferma a TLS 1.2");
  EXPECT_EQ(noClientRow().Connects, "unknown");
}

TEST(Negotiate, NamesAndCodes) {
  EXPECT_EQ(versionCode("TLSv1.2"), 0x0303);
  EXPECT_EQ(versionCode("TLS 1.3"), 0x0304);
  EXPECT_EQ(versionCode("SSLv3"), 0x0300);
  EXPECT_EQ(versionCode("TLSv9"), 0);
  EXPECT_EQ(groupCode("secp521r1"), 25);
  EXPECT_EQ(groupCode("X25519"), 29) << "IANA names compare without case";
  EXPECT_EQ(groupCode("X25519MLKEM768"), 0x11EC);
  EXPECT_EQ(groupCode("P-256"), 23) << "the probe's short names";
  EXPECT_EQ(groupCode("brainpoolP256r1"), 0);
  EXPECT_EQ(groupText(0x11EC), "X25519MLKEM768");
  EXPECT_EQ(groupText(256), "ffdhe2048");
}
