// Certificate input: PEM text, DER (one or several certificates one after the
// other) and PKCS#7 in either form, decoded without being told the format.
#pragma once

#include <string>
#include <vector>

#include "common/result.h"
#include "x509/certificate.h"

namespace tessaro {

// Every certificate found, in order of appearance; never fails.
std::vector<Cert> parseCerts(ByteView data);
// The certificates of a DER PKCS#7 ContentInfo; empty when any step fails.
std::vector<Cert> pkcs7Certs(ByteView der);
// Reads a whole file; fails when it cannot be read or holds no certificate.
Result<std::vector<Cert>> readCerts(const std::string& path);

}  // namespace tessaro
