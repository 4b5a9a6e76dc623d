// Certificate files as a user or a server hands them over: PEM, DER
// sequences and PKCS#7, then every accessor the reports use.
#include <cstdlib>

#include "fetch/certinput.h"
#include "record/record.h"
#include "verify/verify.h"

using namespace tessaro;

namespace {

size_t touch(const std::string& s) { return s.size(); }

void describe(const Cert& c) {
  size_t n = 0;
  n += touch(name(*c)) + touch(keyDesc(*c)) + touch(toPEM(*c)) + touch(c->subjectString()) +
       touch(c->serialHex()) + touch(c->fingerprint()) + touch(sigAlgName(c->sigAlg())) +
       touch(dateUTC(c->notBefore())) + touch(dateUTC(c->notAfter()));
  for (const auto* list : {&c->dnsNames(), &c->ipAddresses(), &c->emailAddresses(), &c->extKeyUsages(),
                           &c->caIssuers()})
    for (const auto& s : *list) n += s.size();
  for (const auto& e : c->extensions()) n += e.oid.size() + e.value.size();
  CertInfo info = certInfo(*c);
  n += info.Name.size() + info.Issuer.size() + info.SAN.size();
  n += (size_t)sctCount(*c) + (c->selfIssued() ? 1 : 0);
  // A certificate that parsed must survive a round trip through its own DER.
  Cert again = Certificate::parse(c->der());
  if (!again || again->fingerprint() != c->fingerprint()) abort();
  if (n == 0) abort();  // the fingerprint alone is 64 characters
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteView in(data, size);
  auto certs = parseCerts(in);
  for (const auto& c : certs) describe(c);
  if (!certs.empty()) {
    // The leaf checked against the others as issuers, as the chain report does.
    for (const auto& c : certs) (void)checkSig(*certs.front(), *c);
  }
  for (const auto& c : pkcs7Certs(in)) describe(c);
  return 0;
}
