// The Certificate Transparency section of a server analysis, end to end: the
// program against a loopback TLS server, with a loopback Cert Spotter.
#include <gtest/gtest.h>

#include "../tls/test_servers.h"
#include "support/http_server.h"
#include "support/tool.h"

TEST(CTEndToEnd, ServerTargetGetsTheSectionAndTheProgressLine) {
  testtool::TempDir home;
  testsrv::Identity id(home);
  testsrv::SServer tls(id, {});
  ASSERT_FALSE(tls.port().empty());
  testhttp::Server ct;
  ct.serve("/v1/issuances",
           {200,
            "[{\"id\":\"5\",\"cert_sha256\":\"CAFE\",\"dns_names\":[\"LocalHost\"],"
            "\"issuer\":{\"friendly_name\":\"\",\"name\":\"C=US, O=Probe Org, CN=Probe Test CA\"},"
            "\"not_before\":\"2025-02-03T00:00:00Z\",\"not_after\":\"2025-05-04T00:00:00Z\",\"revoked\":false}]",
            {}});
  testtool::Env env;
  env.vars["TESSARO_CT_BASE_URL"] = "http://127.0.0.1:" + std::to_string(ct.port());

  auto json = testtool::run({"-json", "-offline", "localhost:" + tls.port()}, home, env);
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.err.find("Certificate Transparency"), std::string::npos) << "no progress lines with -json";
  for (const char* want : {"\"certificate_transparency\": {", "\"domain\": \"localhost\"", "\"sha256\": \"CAFE\"",
                           "\"issuer\": \"Probe Org\"", "\"not_before\": \"2025-02-03\"", "\"localhost\""})
    EXPECT_NE(json.out.find(want), std::string::npos) << want;
  ASSERT_EQ(ct.log().size(), 1u);
  EXPECT_EQ(ct.log()[0].query, "include_subdomains=true&expand=dns_names&expand=issuer&domain=localhost");

  auto text = testtool::run({"-offline", "localhost:" + tls.port()}, home, env);
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.err.find("asking the Certificate Transparency logs (Cert Spotter) ...\n"), std::string::npos);
  EXPECT_NE(text.out.find("\nCERTIFICATE TRANSPARENCY\n  (Cert Spotter (SSLMate), valid certificates for localhost and "
                          "subdomains)\n  1 valid certificates, 1 public names \xC2\xB7 issuers: Probe Org 1\n  localhost\n"),
            std::string::npos)
      << text.out;

  // The HTML report of the same run shows the section too.
  auto html = testtool::run({"-offline", "-report", home.file("r.html"), "localhost:" + tls.port()}, home, env);
  ASSERT_EQ(html.status, 0) << html.err;
  std::string page = testtool::readFile(home.file("r.html"));
  EXPECT_NE(page.find("Certificate Transparency: every certificate for this domain"), std::string::npos);
  EXPECT_NE(page.find("1 valid certificates, 1 public names"), std::string::npos);
  EXPECT_NE(page.find("sha256=CAFE"), std::string::npos);

  auto skipped = testtool::run({"-json", "-offline", "-no-ct", "localhost:" + tls.port()}, home, env);
  EXPECT_EQ(skipped.out.find("certificate_transparency"), std::string::npos);
  auto ip = testtool::run({"-json", "-offline", "127.0.0.1:" + tls.port()}, home, env);
  EXPECT_EQ(ip.out.find("certificate_transparency"), std::string::npos) << "no lookup for an address literal";
  EXPECT_EQ(ct.log().size(), 3u);
}

// A page of 50,000 issuances: 100 are read, the record says the list was
// cut, and the run's memory stays near that of a small answer.
TEST(CTEndToEnd, HugePageIsCutWithBoundedMemory) {
  testtool::TempDir home;
  testsrv::Identity id(home);
  testsrv::SServer tls(id, {});
  ASSERT_FALSE(tls.port().empty());
  std::string body = "[";
  for (int i = 0; i < 50000; i++) {
    std::string n = std::to_string(i);
    body += std::string(i ? "," : "") + "{\"id\":\"" + n + "\",\"cert_sha256\":\"" + std::string(64, 'A') +
            "\",\"dns_names\":[\"h" + n + ".localhost\"],\"issuer\":{\"friendly_name\":\"CA " +
            std::to_string(i % 7) + "\",\"name\":\"C=US, O=Probe Org, CN=Probe Test CA\"},"
            "\"not_before\":\"2025-02-03T00:00:00Z\",\"not_after\":\"2025-05-04T00:00:00Z\",\"revoked\":false}";
  }
  body += "]";
  ASSERT_LT(body.size(), 20u << 20) << "within the body limit";
  testhttp::Server ct;
  ct.serve("/v1/issuances", {200, body, {}});
  testtool::Env env;
  env.vars["TESSARO_CT_BASE_URL"] = "http://127.0.0.1:" + std::to_string(ct.port());

  auto small = testtool::run({"-json", "-offline", "-no-ct", "localhost:" + tls.port()}, home, env);
  ASSERT_EQ(small.status, 0) << small.err;
  auto json = testtool::run({"-json", "-offline", "localhost:" + tls.port()}, home, env);
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("\"cut\": true"), std::string::npos);
  size_t certs = 0;
  for (size_t at = 0; (at = json.out.find("\"sha256\": \"AAAA", at)) != std::string::npos; at++) certs++;
  EXPECT_EQ(certs, 100u);
  // The answer is about 13 MB: reading it may cost a few times that, never
  // a gigabyte as holding all 50,000 did.
  EXPECT_LT(json.peakKB - small.peakKB, 200 * 1024) << "peak " << json.peakKB << " kB, without CT " << small.peakKB;

  auto text = testtool::run({"-offline", "localhost:" + tls.port()}, home, env);
  EXPECT_NE(text.out.find("  the list is cut: only the first 100 certificates were read\n"), std::string::npos)
      << text.out;
  auto html = testtool::run({"-offline", "-lang", "it", "-report", home.file("r.html"), "localhost:" + tls.port()},
                            home, env);
  ASSERT_EQ(html.status, 0) << html.err;
  EXPECT_NE(testtool::readFile(home.file("r.html")).find("sono stati letti solo i primi 100 certificati"),
            std::string::npos);
}
