#include "fetch/probe.h"

#include <cstdio>

#include "tls/tls.h"

namespace tessaro {

namespace {

std::string versionName(uint16_t v) {
  switch (v) {
    case 0x0300: return "SSLv3";
    case 0x0301: return "TLS 1.0";
    case 0x0302: return "TLS 1.1";
    case 0x0303: return "TLS 1.2";
    case 0x0304: return "TLS 1.3";
  }
  char buf[8];
  snprintf(buf, sizeof buf, "0x%04X", v);
  return buf;
}

// The legacy suites followed by the current ones; with it go the weak
// signatures and key sizes that old servers still use.
tls::Settings withFullSuites(tls::Settings s) {
  s.suites = tls::legacySuites();
  s.suites.insert(s.suites.end(), tls::currentSuites().begin(), tls::currentSuites().end());
  s.securityLevel = 0;
  return s;
}

}  // namespace

std::string groupName(int code) {
  switch (code) {
    case 0: return "";
    case 23: return "P-256";
    case 24: return "P-384";
    case 25: return "P-521";
    case 29: return "X25519";
    case 0x11EC: return "X25519MLKEM768 (post-quantum hybrid)";
    case 0x11EB: return "SecP256r1MLKEM768";
    case 0x11ED: return "SecP384r1MLKEM1024";
  }
  return std::to_string(code);
}

Result<Served> fetchServed(const std::string& host, const std::string& port, Duration timeout,
                           const Service& service) {
  tls::Settings base;
  base.serverName = service.serverName;
  base.starttls = service.starttls;
  if (!service.web) base.alpn.clear();

  auto first = tls::dialTLS(host, port, base, timeout);
  if (!first.ok()) {
    tls::Settings fallback = withFullSuites(base);
    fallback.minVersion = 0x0301;
    auto second = tls::dialTLS(host, port, fallback, timeout);
    if (!second.ok()) return failure<Served>(*first.error);
    first = std::move(second);
  }

  Result<Served> r;
  Served& s = r.value;
  s.Host = host;
  s.Port = port;
  {
    tls::Conn& c = *first.value;
    s.Address = c.remoteAddress();
    s.Version = versionName(c.version());
    s.Group = groupName(c.group());
    s.ALPN = c.alpn();
    s.chain = c.peerCertificates();
    c.close();
  }

  tls::Settings pq = base;
  pq.groups = {tls::kX25519MLKEM768};
  pq.minVersion = 0x0304;
  auto pqConn = tls::dialTLS(host, port, pq, timeout);
  s.PQ = pqConn.ok() && pqConn.value->group() == tls::kX25519MLKEM768;
  if (pqConn.ok()) pqConn.value->close();

  for (uint16_t v : {0x0301, 0x0302, 0x0303, 0x0304}) {
    tls::Settings pinned = v < 0x0303 ? withFullSuites(base) : base;
    pinned.minVersion = pinned.maxVersion = v;
    auto c = tls::dialTLS(host, port, pinned, timeout);
    if (!c.ok()) continue;
    s.Versions.push_back(versionName(v));
    c.value->close();
  }
  return r;
}

}  // namespace tessaro
