// Inputs the fuzzers found, kept as tests once fixed. Each case says which
// target found it; the bytes are written out so the case explains itself.
#include <gtest/gtest.h>

#include <string>

#include "ct/ct.h"
#include "fetch/certinput.h"
#include "support/certgen.h"
#include "x509/pem.h"

namespace {

tessaro::ByteView bytes(const std::string& s) { return tessaro::ByteView((const uint8_t*)s.data(), s.size()); }

// fuzz_certinput: a PEM file whose END line is the last line, with no line end
// after it (or only a tab), walked a null view into pointer arithmetic.
TEST(Regression, PemBlockAtEndOfFileWithoutLineEnd) {
  auto ca = testcert::makeCA("No Newline Root");
  std::string pem = testcert::pem(ca.cert);
  ASSERT_EQ(pem.back(), '\n');
  for (const std::string& tail : {std::string(""), std::string("\t"), std::string(" \r")}) {
    std::string text = pem.substr(0, pem.size() - 1) + tail;
    auto certs = tessaro::parseCerts(bytes(text));
    ASSERT_EQ(certs.size(), 1u) << "tail " << testing::PrintToString(tail);
    EXPECT_EQ(certs[0]->fingerprint(), ca.cert->fingerprint());
    std::string two = pem + text;
    EXPECT_EQ(tessaro::parseCerts(bytes(two)).size(), 2u);
  }
}

// The issuer organisation of a CT answer, as the lookup reads it today.
TEST(Regression, IssuerOrganisationTable) {
  const std::pair<std::string, std::string> cases[] = {
      {"C=US, O=Let's Encrypt, CN=R11", "Let's Encrypt"},
      {"O=\"Quoted, Inc\", CN=Q", "Quoted, Inc"},
      {"CN=No Org", "CN=No Org"},
      {"O=", ""},
      {"CO=x, O=y", "x"},
      {"O=\"unterminated, rest", "unterminated"},
      {"O=\"\"\"", ""},
      {"CN=a, O=b,O=c", "b"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(tessaro::issuerOrg(in), want) << in;
}

// fuzz_names: an issuer name of some 60 000 characters after "O=" overflowed
// the stack inside std::regex (one recursion per character). The service's
// answers may be 20 MB each, so the name can be that long. Enabled once the
// lookup reads the organisation without std::regex.
TEST(Regression, IssuerOrganisationOfAVeryLongName) {
  std::string org(2000000, 'a');
  EXPECT_EQ(tessaro::issuerOrg("C=US, O=" + org + ", CN=x"), org);
  EXPECT_EQ(tessaro::issuerOrg("O=\"" + org + "\""), org);
}

}  // namespace
