// Inputs the fuzzers found, kept as tests once fixed. Each case says which
// target found it; the bytes are written out so the case explains itself.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
