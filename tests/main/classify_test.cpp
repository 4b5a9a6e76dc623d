// What a target names, decided before anything is read or sent.
#include "main/classify.h"

#include <gtest/gtest.h>

using namespace tessaro;

namespace {

using K = Target::Kind;

struct Case {
  std::string in;
  PathKind onDisk;
  K kind;
  std::string host, port;  // Server
  int status;              // Error
  std::string error;       // Error
};

}  // namespace

TEST(Target, Classify) {
  const PathKind none = PathKind::None, file = PathKind::File, folder = PathKind::Folder;
  const Case cases[] = {
      // Existing files are files, whatever they look like.
      {"site.test", file, K::File},
      {"https://x", file, K::File},
      // Servers.
      {"site.test", none, K::Server, "site.test", "443"},
      {"site.test", folder, K::Server, "site.test", "443"},
      {"localhost:1", none, K::Server, "localhost", "1"},
      {"localhost:65535", none, K::Server, "localhost", "65535"},
      {"localhost:0443", none, K::Server, "localhost", "443"},
      {"[::1]:8443", none, K::Server, "::1", "8443"},
      {"2001:db8::1", none, K::Server, "2001:db8::1", "443"},
      {"https://site.test", none, K::Server, "site.test", "443"},
      {"https://site.test:8443/path?q#f", none, K::Server, "site.test", "8443"},
      {"HTTPS://Site.test/", none, K::Server, "Site.test", "443"},
      {"http://site.test", none, K::Server, "site.test", "443"},
      {"https://[::1]:8443/", none, K::Server, "::1", "8443"},
      // Ports outside 1-65535 or not numbers: usage errors.
      {"localhost:0", none, K::Error, "", "", 2, "localhost:0: invalid port \"0\": a number from 1 to 65535"},
      {"localhost:65536", none, K::Error, "", "", 2, "localhost:65536: invalid port \"65536\": a number from 1 to 65535"},
      {"localhost:92979", none, K::Error, "", "", 2, "localhost:92979: invalid port \"92979\": a number from 1 to 65535"},
      {"localhost:99999999999", none, K::Error, "", "", 2,
       "localhost:99999999999: invalid port \"99999999999\": a number from 1 to 65535"},
      {"localhost:x", none, K::Error, "", "", 2, "localhost:x: invalid port \"x\": a number from 1 to 65535"},
      {"localhost:-1", none, K::Error, "", "", 2, "localhost:-1: invalid port \"-1\": a number from 1 to 65535"},
      {"localhost:", none, K::Error, "", "", 2, "localhost:: invalid port \"\": a number from 1 to 65535"},
      {"https://site.test:0/", none, K::Error, "", "", 2,
       "https://site.test:0/: invalid port \"0\": a number from 1 to 65535"},
      {"https://", none, K::Error, "", "", 2, "https://: no host name"},
      {"[]:443", none, K::Error, "", "", 2, "[]:443: no host name"},
      // Malformed addresses: usage errors that say what to write instead.
      {"host.test:8444:9", none, K::Error, "", "", 2,
       "host.test:8444:9: more than one colon: write host:port, or [address]:port for an IPv6 address"},
      {"user@host.test", none, K::Error, "", "", 2,
       "user@host.test: a user name has no place in a target: give host[:port]"},
      {"https://user:pw@host.test:8443/", none, K::Error, "", "", 2,
       "https://user:pw@host.test:8443/: a user name has no place in a target: give host[:port]"},
      {"2001:db8:0:0:0:0:0:1:8443", none, K::Error, "", "", 2,
       "2001:db8:0:0:0:0:0:1:8443: an IPv6 address with a port goes in brackets: [2001:db8:0:0:0:0:0:1]:8443"},
      {"::1:8443", none, K::Error, "", "", 2,
       "::1:8443: an IPv6 address and a port? write [::1]:8443 for port 8443, or [::1:8443] for the address"},
      {"[::1]8443", none, K::Error, "", "", 2,
       "[::1]8443: write the port after the brackets with a colon: [address]:port"},
      {"[::1:8443", none, K::Error, "", "", 2, "[::1:8443: no closing ] after the IPv6 address"},
      {"[site.test]:443", none, K::Error, "", "", 2, "[site.test]:443: brackets hold an IPv6 address only"},
      {"site..test", none, K::Error, "", "", 2, "site..test: \"site..test\" is neither a host name nor an IP address"},
      {"site test:443", none, K::Error, "", "", 2, "site test:443: \"site test\" is neither a host name nor an IP address"},
      {"smtp://mx.test:25:25", none, K::Error, "", "", 2,
       "smtp://mx.test:25:25: more than one colon: write host:port, or [address]:port for an IPv6 address"},
      {"2001:db8::", none, K::Server, "2001:db8::", "443"},
      {"192.0.2.7:8443", none, K::Server, "192.0.2.7", "8443"},
      // Looks like a file, is not there: no lookup.
      {"fulchain.pem", none, K::Error, "", "", 1, "fulchain.pem: no such file (a server is written host[:port] or https://host)"},
      {"./fulchain.pem", none, K::Error, "", "", 1,
       "./fulchain.pem: no such file (a server is written host[:port] or https://host)"},
      {"certs/site", none, K::Error, "", "", 1, "certs/site: no such file (a server is written host[:port] or https://host)"},
      {"C:\\certs\\site", none, K::Error, "", "", 1,
       "C:\\certs\\site: no such file (a server is written host[:port] or https://host)"},
      {"~/site", none, K::Error, "", "", 1, "~/site: no such file (a server is written host[:port] or https://host)"},
      {".hidden", none, K::Error, "", "", 1, ".hidden: no such file (a server is written host[:port] or https://host)"},
      {"site.test:8443/x", none, K::Error, "", "", 1,
       "site.test:8443/x: no such file (a server is written host[:port] or https://host)"},
      {"/tmp", folder, K::Error, "", "", 1, "/tmp: is a folder, not a certificate file"},
      // Other schemes, until they are supported.
      {"gopher://chat.test", none, K::Error, "", "", 2,
       "gopher://chat.test: gopher:// is not supported: give https://site, host[:port] or a certificate file"},
      {"sftp://x/y.pem", none, K::Error, "", "", 2,
       "sftp://x/y.pem: sftp:// is not supported: give https://site, host[:port] or a certificate file"},
  };
  for (const Case& c : cases) {
    Target t = classifyTarget(c.in, c.onDisk);
    EXPECT_EQ(t.kind, c.kind) << c.in;
    if (c.kind == K::Server) {
      EXPECT_EQ(t.host, c.host) << c.in;
      EXPECT_EQ(t.port, c.port) << c.in;
    }
    if (c.kind == K::Error) {
      EXPECT_EQ(t.status, c.status) << c.in;
      EXPECT_EQ(t.error, c.error) << c.in;
    }
  }
}

TEST(Target, FileExtensions) {
  for (std::string ext : {".pem", ".crt", ".cer", ".der", ".p7b", ".p7c", ".key", ".PEM", ".Crt"}) {
    EXPECT_TRUE(looksLikePath("site" + ext)) << ext;
    EXPECT_EQ(classifyTarget("site" + ext, PathKind::None).status, 1) << ext;
  }
  for (std::string host : {"site.test", "pem", "site.pem.test", "site.keys", "[::1]", "localhost:443"})
    EXPECT_FALSE(looksLikePath(host)) << host;
}
