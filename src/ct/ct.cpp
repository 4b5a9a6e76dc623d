#include "ct/ct.h"

namespace tessaro {

CTReport lookupCT(const std::string& host, Duration) {
  CTReport r;
  r.Domain = host;
  r.Source = "Cert Spotter (SSLMate)";
  r.Error = "Certificate Transparency lookup not available in this build";
  return r;
}
std::string baseDomain(const std::string& host) { return host; }
std::string issuerOrg(const std::string& n) { return n; }

}  // namespace tessaro
