#include "fetch/certinput.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/textfile.h"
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
    if (b->type == "CERTIFICATE" || b->type == "X509 CERTIFICATE") {
      if (auto c = Certificate::parse(b->bytes)) out.push_back(c);
    } else if (b->type == "TRUSTED CERTIFICATE") {
      // OpenSSL's -trustout form: the certificate, then its trust settings, which we do not use.
      if (auto e = der::read(b->bytes))
        if (auto c = Certificate::parse(e->whole)) out.push_back(c);
    } else if (b->type == "PKCS7") {
      for (auto& c : pkcs7Certs(b->bytes)) out.push_back(c);
    }
  }
  return out;
}

Result<std::vector<Cert>> readCerts(const std::string& path) {
  FILE* f = platform::openFile(path, "rb");
  if (!f) return failure<std::vector<Cert>>("open " + path + ": " + std::strerror(errno));
  // stdio, not a stream: a stream takes a failed read for the end of the file.
  std::string content;
  char buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) content.append(buf, n);
  int err = std::ferror(f) ? (errno ? errno : EIO) : 0;
  std::fclose(f);
  if (err) return failure<std::vector<Cert>>("read " + path + ": " + std::strerror(err));
  if (dropByteOrderMark(content) == TextStart::UTF16)
    return failure<std::vector<Cert>>(path + ": " + utf16Refusal("the certificate file"));
  auto certs = parseCerts(ByteView((const uint8_t*)content.data(), content.size()));
  if (certs.empty()) return failure<std::vector<Cert>>(path + ": no certificate found (PEM, DER or PKCS#7)");
  return Result<std::vector<Cert>>{std::move(certs), std::nullopt};
}

}  // namespace tessaro
