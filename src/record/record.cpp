#include "record/record.h"

#include <set>

#include "common/strings.h"
#include "store/families.h"

namespace tessaro {

namespace {

using json::Value;

Value str(const std::string& s) { return Value::string(s); }

Value dataJSON(const DataInfo& d) {
  Value v = Value::object();
  v.set("version", str(d.Version)).set("origin", str(d.Origin)).setOmitEmpty("note", d.Note);
  return v;
}

Value servedJSON(const Served& s) {
  Value v = Value::object();
  v.set("host", str(s.Host))
      .set("port", str(s.Port))
      .set("address", str(s.Address))
      .set("tls_version", str(s.Version))
      .set("tls_versions", Value::strings(s.Versions))
      .set("post_quantum", s.PQ ? Value::boolean(*s.PQ) : Value::null())
      .set("key_exchange", str(s.Group))
      .setOmitEmpty("alpn", s.ALPN);
  if (!s.Suites.empty()) {
    Value byVersion = Value::object();
    for (const auto& [version, list] : s.Suites) {
      Value l = Value::array();
      for (const SuiteInfo& i : list) {
        Value o = Value::object();
        o.set("name", str(i.Name)).set("openssl", str(i.OpenSSL)).set("code", str(i.Code));
        o.setOmitEmpty("key_exchange", i.Kex);
        o.set("forward_secrecy", Value::boolean(i.FS)).set("cipher", str(i.Mode));
        l.push(std::move(o));
      }
      byVersion.set(version, std::move(l));
    }
    v.set("suites", std::move(byVersion));
  }
  if (!s.ServerOrder.empty()) {
    Value o = Value::object();
    for (const auto& [version, yes] : s.ServerOrder) o.set(version, Value::boolean(yes));
    v.set("server_order", std::move(o));
  }
  if (!s.Groups.empty()) {
    Value o = Value::object();
    for (const auto& [version, list] : s.Groups) o.set(version, Value::strings(list));
    v.set("groups", std::move(o));
  }
  if (s.DHBits) v.set("dh_bits", Value::integer(s.DHBits));
  if (s.OCSP) v.set("ocsp_stapling", Value::boolean(*s.OCSP));
  if (!s.Untested.empty()) v.set("untested_versions", Value::strings(s.Untested));
  if (s.Partial) v.set("enumeration_partial", Value::boolean(true));
  if (!s.ALPNAccepted.empty()) v.set("alpn_accepted", Value::strings(s.ALPNAccepted));
  return v;
}

Value certJSON(const CertInfo& c) {
  Value v = Value::object();
  v.set("name", str(c.Name))
      .set("issuer", str(c.Issuer))
      .set("not_before", str(c.NotBefore))
      .set("not_after", str(c.NotAfter))
      .set("key", str(c.Key))
      .set("signature", str(c.Sig))
      .set("sha256", str(c.SHA256));
  if (!c.SAN.empty()) v.set("san", Value::strings(c.SAN));
  if (c.SelfSig) v.set("self_signed", Value::boolean(true));
  return v;
}

template <class T, class F>
Value listJSON(const std::vector<T>& items, F each) {
  if (items.empty()) return Value();
  Value v = Value::array();
  for (auto& i : items) v.push(each(i));
  return v;
}

Value ctJSON(const CTReport& r) {
  Value v = Value::object();
  v.set("domain", str(r.Domain)).set("source", str(r.Source));
  v.set("valid_certificates", listJSON(r.Certs, [](const CTCert& c) {
          Value o = Value::object();
          o.set("sha256", str(c.SHA256));
          if (c.Revoked) o.set("revoked", Value::boolean(true));
          o.set("issuer", str(c.Issuer));
          if (!c.Names) {
            o.set("names", Value());
          } else {
            Value n = Value::array();
            for (auto& s : *c.Names) n.push(str(s));
            o.set("names", n);
          }
          o.set("not_before", str(c.NotBefore)).set("not_after", str(c.NotAfter));
          return o;
        }));
  v.set("issuers", Value::counts(r.Issuers));
  v.set("names", Value::strings(r.Names));
  v.setOmitEmpty("error", r.Error);
  if (r.Cut) v.set("cut", Value::boolean(true));
  return v;
}

}  // namespace

const std::string& Coverage::countedVerdict() const {
  return downloadsIntermediates(Family) ? OnlineVerdict : ServedVerdict;
}

CertInfo certInfo(const Certificate& c) {
  CertInfo i;
  i.Name = name(c);
  i.Issuer = c.issuerCN();
  i.NotBefore = dateUTC(c.notBefore());
  i.NotAfter = dateUTC(c.notAfter());
  i.Key = keyDesc(c);
  i.Sig = sigAlgName(c.sigAlg());
  i.SHA256 = c.fingerprint();
  i.SAN = c.dnsNames();
  i.SelfSig = c.selfIssued();
  return i;
}

std::vector<std::string> suiteSummary(const Served& s, const std::string& lang) {
  std::set<std::string> versions;
  for (const auto& kv : s.Suites) versions.insert(kv.first);
  for (const auto& kv : s.Groups) versions.insert(kv.first);
  std::vector<std::string> lines;
  for (const std::string& v : versions) {
    std::vector<std::string> parts;
    auto it = s.Suites.find(v);
    const std::vector<SuiteInfo> none;
    const std::vector<SuiteInfo>& list = it != s.Suites.end() ? it->second : none;
    std::string head = list.size() == 1 ? tr(lang, "sum_suite1", {v}) : tr(lang, "sum_suites", {v, (int64_t)list.size()});
    bool dhe = false;
    if (v != "TLS 1.3" && !list.empty()) {
      int64_t noFS = 0;
      std::map<std::string, int64_t> modes;
      for (const auto& i : list) {
        noFS += !i.FS;
        dhe = dhe || i.Kex == "DHE";
        if (i.Mode != "AEAD") modes[i.Mode]++;
      }
      parts.push_back(noFS ? tr(lang, "sum_fs_some", {noFS}) : tr(lang, "sum_fs_all"));
      if (modes.empty()) parts.push_back(tr(lang, "sum_aead"));
      for (const auto& [mode, n] : modes)
        parts.push_back(mode == "CBC" ? tr(lang, "sum_cbc", {n}) : tr(lang, "sum_other", {n, mode}));
    }
    std::string line = head + (parts.empty() ? "" : ", " + strings::join(parts, ", "));
    if (auto o = s.ServerOrder.find(v); o != s.ServerOrder.end())
      line += "; " + tr(lang, "sum_order", {tr(lang, o->second ? "yes" : "no")});
    std::vector<std::string> groups;
    if (auto g = s.Groups.find(v); g != s.Groups.end()) groups = g->second;
    if (dhe && s.DHBits) groups.push_back(tr(lang, "sum_dh", {s.DHBits}));
    if (!groups.empty()) line += "; " + tr(lang, "sum_groups", {strings::join(groups, ", ")});
    lines.push_back(line);
  }
  return lines;
}

json::Value toJSON(const Analysis& a) {
  Value v = Value::object();
  v.set("version", str(a.Version))
      .set("time", str(a.Time))
      .set("target", str(a.Target))
      .set("root_data", dataJSON(a.Data))
      .set("source", str(a.Source));
  if (a.Server) v.set("server", servedJSON(*a.Server));
  v.set("leaf", certJSON(a.Leaf));
  v.set("served_chain", listJSON(a.Chain, certJSON));
  v.set("chain_incomplete", Value::boolean(a.Incomplete));
  if (!a.AIA.empty())
    v.set("aia", listJSON(a.AIA, [](const AIAStep& s) {
            Value o = Value::object();
            o.set("for", str(s.For)).set("url", str(s.URL)).setOmitEmpty("got", s.Got).setOmitEmpty("error", s.Err);
            return o;
          }));
  v.set("coverage", listJSON(a.Coverage, [](const tessaro::Coverage& c) {
          Value o = Value::object();
          o.set("family", str(c.Family))
              .set("version", str(c.Version))
              .set("label", str(c.Label))
              .set("full", str(c.OnlineVerdict))
              .set("served", str(c.ServedVerdict));
          if (!c.Why.empty()) o.set("why", Value::strings(c.Why));
          o.setOmitEmpty("root", c.Root);
          o.setOmitEmpty("connects", c.Connects).setOmitEmpty("connect_reason", c.ConnectReason);
          return o;
        }));
  v.set("who_is_left_out", listJSON(a.Families, [](const FamilySummary& f) {
          Value o = Value::object();
          o.set("family", str(f.Family)).set("name", str(f.Name)).set("summary", str(f.Text)).set("state", str(f.State));
          if (!f.Handshake.empty()) o.set("handshake", Value::strings(f.Handshake));
          return o;
        }));
  if (!a.Chains.empty())
    v.set("chains", listJSON(a.Chains, [](const ChainOption& c) {
            Value o = Value::object();
            o.set("path", Value::strings(c.Path))
                .set("trusted_on", Value::integer(c.Stores))
                .set("served", Value::boolean(c.AllSent))
                .set("roots", Value::strings(c.Roots));
            return o;
          }));
  v.set("checks", listJSON(a.Checks, [](const Check& c) {
          Value o = Value::object();
          o.set("level", str(c.Level)).set("text", str(c.Text)).setOmitEmpty("key", c.key.key);
          if (c.Days) o.set("days", Value::integer(*c.Days));
          if (c.Ignored) o.set("ignored", Value::boolean(true));
          return o;
        }));
  if (!a.CAA.empty()) v.set("caa", Value::strings(a.CAA));
  v.setOmitEmpty("caa_error", a.CAAErr);
  if (a.KeyMatch) v.set("key_matches", Value::boolean(*a.KeyMatch));
  v.setOmitEmpty("fix_written", a.FixWritten);
  if (a.CT) v.set("certificate_transparency", ctJSON(*a.CT));
  if (!a.Required.empty())
    v.set("required", listJSON(a.Required, [](const Requirement& r) {
            Value o = Value::object();
            o.set("item", str(r.Item)).set("holds", Value::boolean(r.Holds));
            if (!r.Failing.empty()) o.set("failing", Value::strings(r.Failing));
            return o;
          }));
  if (!a.SharedStoreVersions.empty())
    v.set("other_versions", listJSON(a.SharedStoreVersions, [](const SharedStoreVersion& o) {
            Value x = Value::object();
            x.set("family", str(o.Family)).set("version", str(o.Version)).set("label", str(o.Label));
            x.set("store", str(o.Store)).set("connects", str(o.Connects)).setOmitEmpty("connect_reason", o.ConnectReason);
            return x;
          }));
  v.setOmitEmpty("name", a.Name);
  if (!a.Skipped.empty()) v.set("skipped", Value::strings(a.Skipped));
  return v;
}

std::string recordJSON(const Analysis& a) { return toJSON(a).dump(); }

}  // namespace tessaro
