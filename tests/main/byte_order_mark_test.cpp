// Files saved by Windows editors: a UTF-8 byte order mark before the PEM
// text is read past, UTF-16 text is refused with the reason, for the
// certificate file, -roots and -key alike.
#include <gtest/gtest.h>

#include "support/certgen.h"
#include "support/tool.h"

using namespace testcert;
using testtool::run;
using testtool::TempDir;

namespace {

const std::string kUTF8Mark = "\xEF\xBB\xBF";

// ASCII text as UTF-16 with its byte order mark.
std::string utf16(const std::string& ascii, bool bigEndian) {
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : ascii) out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
  return out;
}

struct Files {
  TempDir home;
  Issuer root = makeCA("Mark Root");
  Issuer inter = makeCA("Mark Intermediate", &root);
  Key key = freshRSAKey(2048);
  Cert leaf = issue(CertSpec{.subject = {{"CN", "mark.test"}}, .key = key, .dns = {"mark.test"}}, &inter);
  std::string chain = pemAll({leaf, inter.cert});
};

}  // namespace

TEST(ByteOrderMark, UTF8MarkIsReadPastInEveryInputFile) {
  Files f;
  std::string chain = f.home.write("chain.pem", kUTF8Mark + f.chain);
  std::string roots = f.home.write("roots.pem", kUTF8Mark + pem(f.root.cert));
  std::string key = f.home.write("key.pem", kUTF8Mark + keyPEM(f.key));
  auto o = run({"-offline", "-json", "-roots", roots, "-key", key, "-require", "own", chain}, f.home);
  ASSERT_EQ(o.status, 0) << o.err;
  size_t leaf = o.out.find("\"leaf\": {");
  ASSERT_NE(leaf, std::string::npos);
  EXPECT_EQ(o.out.find("\"sha256\": \"" + f.leaf->fingerprint() + "\"", leaf),
            o.out.find("\"sha256\": \"", leaf))
      << "the first certificate of the file is the leaf";
  EXPECT_NE(o.out.find("\"key_matches\": true"), std::string::npos);
}

TEST(ByteOrderMark, UTF16IsRefusedWithTheReason) {
  Files f;
  std::string chain = f.home.write("chain.pem", f.chain);
  std::string roots = f.home.write("roots.pem", pem(f.root.cert));
  for (bool bigEndian : {false, true}) {
    std::string wide = bigEndian ? "-be.pem" : "-le.pem";
    std::string wideChain = f.home.write("chain" + wide, utf16(f.chain, bigEndian));
    std::string wideRoots = f.home.write("roots" + wide, utf16(pem(f.root.cert), bigEndian));
    std::string wideKey = f.home.write("key" + wide, utf16(keyPEM(f.key), bigEndian));
    struct Case {
      std::vector<std::string> args;
      std::string err;
    } cases[] = {
        {{wideChain}, "tessaro: " + wideChain + ": the certificate file is UTF-16 text: save it as UTF-8\n"},
        {{"-roots", wideRoots, chain},
         "tessaro: roots: " + wideRoots + ": the certificate file is UTF-16 text: save it as UTF-8\n"},
        {{"-roots", roots, "-key", wideKey, chain},
         "tessaro: key: " + wideKey + ": the key file is UTF-16 text: save it as UTF-8\n"},
    };
    for (auto& c : cases) {
      std::vector<std::string> args = {"-offline", "-json"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      auto o = run(args, f.home);
      EXPECT_EQ(o.status, 1) << c.err;
      EXPECT_EQ(o.err, c.err);
      EXPECT_EQ(o.out, "");
    }
  }
}
