#include "fetch/certinput.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

#include "platform/files.h"
#include "x509/der.h"
#include "x509/pem.h"

namespace tessaro {

std::vector<Cert> pkcs7Certs(ByteView in) {
  // ContentInfo ::= SEQUENCE { contentType OID, content [0] EXPLICIT ANY }
  auto ci = der::read(in);
  if (!ci || ci->tag != der::kSequence) return {};
  der::Reader r(ci->content);
  if (!r.nextIf(der::kOID)) return {};
  auto content = r.nextIf(der::kContext0);
  if (!content) return {};
  // SignedData ::= SEQUENCE { version, digestAlgorithms, contentInfo, [0] IMPLICIT certificates OPTIONAL, ... }
  auto sd = der::read(content->content);
  if (!sd || sd->tag != der::kSequence) return {};
  der::Reader s(sd->content);
  if (!s.nextIf(der::kInteger) || !s.next() || !s.next()) return {};
  auto certs = s.nextIf(der::kContext0);
  if (!certs) return {};
  return Certificate::parseSequence(certs->content);
}

std::vector<Cert> parseCerts(ByteView data) {
  std::string_view text((const char*)data.data(), data.size());
  if (text.find("-----BEGIN") == std::string_view::npos) {
    auto certs = Certificate::parseSequence(data);
    if (!certs.empty()) return certs;
    return pkcs7Certs(data);
  }
  std::vector<Cert> out;
  ByteView rest = data;
  while (auto b = pem::next(rest)) {
    if (b->type == "CERTIFICATE" || b->type == "X509 CERTIFICATE" || b->type == "TRUSTED CERTIFICATE") {
      if (auto c = Certificate::parse(b->bytes)) out.push_back(c);
    } else if (b->type == "PKCS7") {
      for (auto& c : pkcs7Certs(b->bytes)) out.push_back(c);
    }
  }
  return out;
}

Result<std::vector<Cert>> readCerts(const std::string& path) {
  std::ifstream f(platform::fsPath(path), std::ios::binary);
  if (!f) return failure<std::vector<Cert>>("open " + path + ": " + std::strerror(errno));
  std::ostringstream ss;
  ss << f.rdbuf();
  if (f.bad()) return failure<std::vector<Cert>>("read " + path + ": " + std::strerror(errno));
  std::string content = ss.str();
  auto certs = parseCerts(ByteView((const uint8_t*)content.data(), content.size()));
  if (certs.empty()) return failure<std::vector<Cert>>(path + ": no certificate found (PEM, DER or PKCS#7)");
  return Result<std::vector<Cert>>{std::move(certs), std::nullopt};
}

}  // namespace tessaro
