// Analysis records built by hand, the way a server run fills them: a root,
// an intermediate and a leaf made at test time, coverage rows for every
// family, summaries and checks with their note keys, chain options, a
// server probe and a Certificate Transparency answer.
#pragma once

#include <string>
#include <vector>

#include "checks/checks.h"
#include "record/record.h"
#include "support/certgen.h"

namespace reportfix {

using namespace tessaro;

struct Names {
  std::string leafCN = "site.test";
  std::vector<std::string> dns = {"site.test", "www.site.test"};
  std::string interCN = "Test Intermediate R1";
  std::string rootCN = "Test Root X1";
};

inline FamilySummary family(const std::string& fam, const std::string& name, const std::string& state,
                            NoteKey key) {
  FamilySummary f;
  f.Family = fam;
  f.Name = name;
  f.State = state;
  f.Text = tr("en", key);
  f.key = std::move(key);
  return f;
}

inline Coverage row(const std::string& fam, const std::string& version, const std::string& label,
                    const std::string& full, const std::string& served, std::vector<std::string> why = {}) {
  Coverage c;
  c.Family = fam;
  c.Version = version;
  c.Label = label;
  c.OnlineVerdict = full;
  c.ServedVerdict = served;
  c.Why = std::move(why);
  return c;
}

// A server run over a chain that is served whole and trusted nearly everywhere.
inline Analysis serverAnalysis(const Names& n = {}) {
  auto root = testcert::makeCA(n.rootCN);
  auto inter = testcert::makeCA(n.interCN, &root);
  Cert leaf = testcert::makeLeaf(n.leafCN, inter, n.dns);

  Analysis a;
  a.Version = kVersion;
  a.ranAt = 1772719629;  // 2026-03-05 14:07:09 UTC
  a.Time = "2026-03-05T14:07:09Z";
  a.Target = "site.test";
  a.Data = {"2026-03-01", "embedded", ""};
  a.Source = "server";
  tessaro::Served s;
  s.Host = "site.test";
  s.Port = "443";
  s.Address = "127.0.0.1:443";
  s.Version = "TLS 1.3";
  s.Versions = {"TLS 1.2", "TLS 1.3"};
  s.PQ = true;
  s.Group = "X25519MLKEM768";
  s.chain = {leaf, inter.cert};
  a.Server = s;
  a.sentChain = {leaf, inter.cert};
  a.leafCert = leaf;
  a.completedChain = {leaf, inter.cert};
  a.Leaf = certInfo(*leaf);
  a.Chain = {certInfo(*leaf), certInfo(*inter.cert)};

  a.Coverage = {
      row("android", "7.0", "Android 7.0", "trusted", "trusted"),
      row("android", "17", "Android 17", "trusted", "trusted"),
      row("apple", "iOS 26", "iOS 26 / macOS 26", "trusted", "trusted"),
      row("windows", "current", "Windows", "trusted", "trusted"),
      row("linux", "mozilla", "Linux (Mozilla)", "trusted", "trusted"),
      row("routeros", "7.18", "RouterOS 7.18", "not-trusted", "not-trusted", {"no chain reaches a root of this system"}),
      row("routeros", "7.19", "RouterOS 7.19", "trusted", "trusted"),
  };
  a.Families = {
      family("android", "Android", "all", {"fam_all", {}}),
      family("apple", "iOS / macOS", "all", {"fam_all", {}}),
      family("windows", "Windows", "all", {"fam_current_yes", {}}),
      family("linux", "Linux", "all", {"fam_current_yes", {}}),
      family("routeros", "RouterOS", "some", {"fam_from", {std::string("7.19")}}),
  };
  ChainOption o;
  o.Path = {name(*leaf), name(*inter.cert)};
  o.Stores = 42;
  o.AllSent = true;
  o.certs = {leaf, inter.cert};
  o.Roots = {n.rootCN};
  a.Chains = {o};
  a.Checks = {
      makeCheck("ok", "c_name_ok", {std::string("site.test")}),
      makeCheck("ok", "c_complete"),
      makeCheck("warn", "c_expires_soon", {int64_t(21), std::string("2026-03-26")}),
      makeCheck("info", "c_key", {std::string("RSA 2048"), std::string("SHA256-RSA")}),
  };
  CTReport ct;
  ct.Domain = "site.test";
  ct.Source = "Cert Spotter";
  CTCert c1;
  c1.SHA256 = std::string(64, 'A');
  c1.Issuer = "Test CA";
  c1.Names = std::vector<std::string>{"site.test", "intranet.site.test"};
  c1.NotBefore = "2026-01-01";
  c1.NotAfter = "2026-04-01";
  CTCert c2 = c1;
  c2.SHA256 = std::string(64, 'B');
  c2.Revoked = true;
  ct.Certs = {c1, c2};
  ct.Issuers = {{"Test CA", 2}};
  ct.Names = {"intranet.site.test", "site.test"};
  a.CT = ct;
  return a;
}

// A file run: no server, no captive-portal advice, no CT lookup.
inline Analysis fileAnalysis(const std::string& target = "certs/site.pem") {
  Analysis a = serverAnalysis();
  a.Source = "file";
  a.Target = target;
  a.Server.reset();
  a.CT.reset();
  return a;
}

}  // namespace reportfix
