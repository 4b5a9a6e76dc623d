// Writes the seed corpora: fuzz_seedgen_tool OUTDIR makes OUTDIR/<target>/
// with a few valid inputs per target, built now from generated certificates
// and small literal texts. Nothing here is a stored blob.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bundle/pack.h"
#include "certgen.h"
#include "checks/dns.h"
#include "json/writer.h"
#include "store/prepared.h"
#include "x509/pem.h"

using namespace tessaro;
using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

fs::path outDir;

void put(const std::string& target, const std::string& name, const std::string& content) {
  fs::create_directories(outDir / target);
  std::ofstream(outDir / target / name, std::ios::binary) << content;
}
void put(const std::string& target, const std::string& name, const Bytes& content) {
  put(target, name, std::string(content.begin(), content.end()));
}

std::string gzip(const std::string& in) { return gzipBytes(in).value; }
std::string jsonString(const std::string& s) { return json::quote(s); }

void put16(Bytes& b, uint16_t v) {
  b.push_back((uint8_t)(v >> 8));
  b.push_back((uint8_t)v);
}

// A reply to `query` with CAA answers; the first answer's name is a pointer
// to the question, the second is written out in full.
Bytes caaReply(Bytes query, const std::vector<std::pair<std::string, std::string>>& records) {
  query[2] |= 0x80;  // response
  query[7] = (uint8_t)records.size();
  for (size_t i = 0; i < records.size(); i++) {
    if (i == 0) {
      query.push_back(0xC0);
      query.push_back(12);
    } else {
      for (const char* label : {"example", "com"}) {
        query.push_back((uint8_t)strlen(label));
        query.insert(query.end(), label, label + strlen(label));
      }
      query.push_back(0);
    }
    put16(query, dns::kTypeCAA);
    put16(query, dns::kClassIN);
    put16(query, 0);
    put16(query, 300);
    const auto& [tag, value] = records[i];
    put16(query, (uint16_t)(2 + tag.size() + value.size()));
    query.push_back(0);
    query.push_back((uint8_t)tag.size());
    query.insert(query.end(), tag.begin(), tag.end());
    query.insert(query.end(), value.begin(), value.end());
  }
  return query;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: fuzz_seedgen_tool OUTDIR\n");
    return 2;
  }
  outDir = argv[1];

  // Certificates of the common kinds: RSA, ECDSA and Ed25519 keys, a chain
  // with names, addresses, AIA and SCTs.
  auto root = testcert::makeCA("Seed Root", nullptr, testcert::rsaKey(2048));
  auto inter = testcert::makeCA("Seed Intermediate", &root);
  testcert::CertSpec ls;
  ls.subject = {{"CN", "seed.example"}, {"OU", "Web"}, {"O", "Seed Ltd"}, {"C", "IT"}};
  ls.key = testcert::ecKey("P-384");
  ls.dns = {"seed.example", "*.seed.example"};
  ls.ips = {"127.0.0.1", "::1"};
  ls.emails = {"admin@seed.example"};
  ls.ekus = {"serverAuth", "clientAuth"};
  ls.aia = {"http://127.0.0.1:1/inter.cer"};
  ls.scts = 3;
  Cert leaf = testcert::issue(ls, &inter);
  testcert::CertSpec es;
  es.subject = {{"O", "Only Organisation"}};
  es.key = testcert::ed25519Key();
  Cert edCert = testcert::issue(es);
  testcert::CertSpec ps;
  ps.subject = {{"OU", "Only Unit"}, {"L", "Città"}};
  ps.key = testcert::rsaKey(2048);
  ps.pss = true;
  ps.digest = "SHA384";
  Cert pssCert = testcert::issue(ps, &root);
  std::vector<Cert> chain = {leaf, inter.cert, root.cert};

  put("fuzz_certinput", "chain.pem", testcert::pemAll(chain));
  put("fuzz_certinput", "leaf.der", leaf->der());
  put("fuzz_certinput", "chain.der", testcert::derAll(chain));
  put("fuzz_certinput", "chain.p7b", testcert::pkcs7(chain));
  {
    Bytes p7 = testcert::pkcs7({leaf, inter.cert});
    put("fuzz_certinput", "chain.p7b.pem",
        "-----BEGIN PKCS7-----\n" + pem::base64Encode(p7) + "\n-----END PKCS7-----\n");
  }
  put("fuzz_certinput", "ed25519.pem", testcert::pem(edCert));
  put("fuzz_certinput", "pss.der", pssCert->der());
  put("fuzz_certinput", "mixed.pem",
      "text before\n" + testcert::pem(leaf) + "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n" +
          testcert::pem(root.cert));

  auto query = dns::buildQuery("example.com.", dns::kTypeCAA, 4660).value;
  put("fuzz_dns", "caa-two.bin", caaReply(query, {{"issue", "ca.example"}, {"iodef", "mailto:a@example.com"}}));
  put("fuzz_dns", "caa-none.bin", caaReply(query, {}));
  put("fuzz_caa", "caa-two.bin", caaReply(query, {{"issue", "ca.example"}, {"issuewild", ";"}}));
  put("fuzz_caa", "caa-none.bin", caaReply(query, {}));
  put("fuzz_dns", "resolv.conf", std::string("nameserver 127.0.0.1\nnameserver ::1\nsearch example\n"));

  std::string storeJSON = "{\"os\":\"linux\",\"note\":\"seed\",\"roots\":[{\"name\":\"Seed Root\",\"sha256\":\"" +
                          root.cert->fingerprint() + "\",\"serial\":\"" + root.cert->serialHex() +
                          "\",\"status\":\"trusted\",\"eku\":\"\",\"expires\":\"2035-01-01\","
                          "\"distrust_after\":null},{\"name\":\"Other\",\"serial\":\"-00ff\",\"status\":\"blocked\"}]}";
  put("fuzz_store", "linux.txt", "linux/mozilla\n" + storeJSON);
  put("fuzz_store", "apple.txt",
      "apple/ios17-macos14\n{\"os\":\"apple\",\"roots\":[{\"sha256\":\"" + root.cert->fingerprint() +
          "\",\"status\":\"always-ask\"}]}");
  put("fuzz_store", "routeros.txt", "routeros/routeros-7.18.0\n{\"os\":\"routeros\",\"roots\":null}");
  put("fuzz_prepared", "image.bin",
      prepared::build({{"os-roots.pem", testcert::pemAll({root.cert, inter.cert})},
                       {"clients.json", "[]"},
                       {"stores/linux/mozilla.json", storeJSON}},
                      "seed"));

  std::string bundleJSON = "{\"version\":\"2026.12.01\",\"files\":{\"VERSION\":\"2026.12.01\\n\",\"os-roots.pem\":" +
                           jsonString(testcert::pem(root.cert)) + ",\"stores/linux/mozilla.json\":" +
                           jsonString(storeJSON) + "}}";
  put("fuzz_bundle", "bundle.json", bundleJSON);
  put("fuzz_bundle", "null.json", std::string("null"));
  put("fuzz_gunzip", "bundle.gz", gzip(bundleJSON));
  put("fuzz_gunzip", "two-members.gz", gzip("first member ") + gzip("second member"));

  put("fuzz_config", "report.json",
      std::string("{\"company\":\"Seed Srl\",\"logo\":\"data:image/png;base64,iVBORw0KGgo=\",\"contact\":\"+39 0 | "
                  "a@seed.example\",\"website\":\"https://seed.example\",\"footer\":\"f\",\"lang\":\"it\"}"));
  put("fuzz_config", "partial.json", std::string("{\"company\":null,\"lang\":\"en\",\"extra\":[1,2,{}]}"));

  put("fuzz_flags", "args1", "-json\0-t\0001m30s\0host.example:443"s);
  put("fuzz_flags", "args2", "--report=out/\0-r=true\0--lang\0it\0--\0-x"s);
  put("fuzz_flags", "args3", "-t=1.5h2m3.25s4ms5us6ns\0-offline=false\0-help"s);
  put("fuzz_flags", "targets", "https://[::1]:8443/x?y\0localhost:92979\0./full.pem\0smtp://mail.example:587\0"
                               "android>=7.1.1, ios=12,macos>=10.15,windows"s);

  put("fuzz_hrr", "retry", std::string("\x02\x00\x00\x54\x03\x03\xCF\x21\xAD\x74\xE5\x9A\x61\x11\xBE\x1D\x8C\x02\x1E\x65\xB8\x91\xC2\xA2\x11\x16\x7A\xBB\x8C\x5E\x07\x9E\x09\xE2\xC8\xA8\x33\x9C\x20\x11\x11\x11\x11\x11\x11\x11\x11\x11\x11\x11\x11\x11\x11\x11\x11\x11\x11\x11\x11\x11\x11\x11\x11\x11\x11\x11\x11\x11\x11\x11\x11\x13\x02\x00\x00\x0C\x00\x2B\x00\x02\x03\x04\x00\x33\x00\x02\x01\x01", 88));

  put("fuzz_names", "url", std::string("https://Seed.Example:8443/path?q#f"));
  put("fuzz_names", "v6", std::string("[2001:db8::1]:443"));
  put("fuzz_names", "issuer", std::string("C=US, O=Let's Encrypt, CN=R11"));
  put("fuzz_names", "unicode", std::string("città.example.co.uk"));

  {
    auto rsa = testcert::rsaKey(2048);
    auto ec = testcert::ecKey("P-256");
    auto ed = testcert::ed25519Key();
    put("fuzz_keymatch", "rsa-pkcs8.pem", testcert::keyPEM(rsa));
    put("fuzz_keymatch", "rsa-pkcs1.pem", testcert::keyPEM(rsa, true));
    put("fuzz_keymatch", "ec-sec1.pem", testcert::keyPEM(ec, true));
    put("fuzz_keymatch", "ec-pkcs8.pem", testcert::keyPEM(ec));
    put("fuzz_keymatch", "ed25519.pem", testcert::keyPEM(ed));
    std::string p8 = testcert::keyPEM(ec);
    size_t b = p8.find('\n') + 1, e = p8.find("-----END");
    std::string body;
    for (char c : p8.substr(b, e - b))
      if (c != '\n') body += c;
    put("fuzz_keymatch", "ec-pkcs8.der", *pem::base64Decode(body));
    put("fuzz_keymatch", "cert-and-key.pem", testcert::pem(leaf) + testcert::keyPEM(ed));
  }

  put("fuzz_json", "plain", "name\0CN=Example <Root> & Co"s);
  put("fuzz_json", "unicode", "città\0\xe2\x80\xa8 line\xe2\x80\xa9 \xf0\x9f\x94\x92 \x7f \x01"s);
  put("fuzz_json", "invalid", "k\xff\0\xc3\x28 \xed\xa0\x80 \xf4\x90\x80\x80"s);

  // Cases the fuzzers found: kept as seeds so every smoke run repeats them.
  {
    std::string p = testcert::pem(root.cert);
    put("fuzz_certinput", "found-no-final-newline.pem", p.substr(0, p.size() - 1));
    put("fuzz_certinput", "found-tab-after-end.pem", p.substr(0, p.size() - 1) + "\t");
  }
  put("fuzz_names", "found-long-organisation", "O=" + std::string(100000, 'a'));

  auto issuance = [](int i, const std::string& issuer, const std::vector<std::string>& names) {
    std::string n;
    for (const auto& x : names) n += (n.empty() ? "" : ",") + jsonString(x);
    return "{\"id\":\"" + std::to_string(i) + "\",\"cert_sha256\":\"" + std::string(64, 'a') +
           "\",\"not_before\":\"2026-01-01T00:00:00Z\",\"not_after\":\"2026-04-01T00:00:00Z\",\"revoked\":" +
           (i % 2 ? "true" : "false") + ",\"dns_names\":[" + n + "],\"issuer\":{\"friendly_name\":" +
           (i % 3 ? "\"\"" : "\"Seed CA\"") + ",\"name\":" + jsonString(issuer) + "}}";
  };
  put("fuzz_ct", "page.json",
      "[" + issuance(1, "C=US, O=Seed Trust, CN=Seed R1", {"www.example.com", "example.com"}) + "," +
          issuance(2, "CN=No Org", {"*.example.com"}) + "," +
          issuance(3, "O=\"Quoted, Inc\", CN=Q", {}) + "]");
  put("fuzz_ct", "empty.json", std::string("[]"));
  put("fuzz_ct", "null.json", std::string("null"));
  put("fuzz_latest", "newer.json", std::string("{\"version\":\"99.0.0\"}"));
  put("fuzz_latest", "older.json", std::string("{\"version\":\"0.0.1\",\"notes\":\"x\"}"));
  put("fuzz_latest", "odd.json", std::string("{\"version\":\"1.2.3-rc1/../x\"}"));
  {
    // A tar archive with the program and another file, written by hand:
    // ustar headers of 512 bytes with octal sizes and the header checksum.
    auto entry = [](const std::string& name, const std::string& content, char type) {
      std::string h(512, '\0');
      memcpy(&h[0], name.data(), std::min<size_t>(name.size(), 99));
      snprintf(&h[100], 8, "%07o", 0755);
      snprintf(&h[108], 8, "%07o", 0);
      snprintf(&h[116], 8, "%07o", 0);
      snprintf(&h[124], 12, "%011o", (unsigned)content.size());
      snprintf(&h[136], 12, "%011o", 1700000000u);
      memset(&h[148], ' ', 8);
      h[156] = type;
      memcpy(&h[257], "ustar", 6);
      memcpy(&h[263], "00", 2);
      unsigned sum = 0;
      for (unsigned char c : h) sum += c;
      snprintf(&h[148], 8, "%06o", sum);
      h[155] = ' ';
      std::string body = content + std::string((512 - content.size() % 512) % 512, '\0');
      return h + body;
    };
    std::string tar = entry("README", "read me\n", '0') + entry("bin/", "", '5') +
                      entry("bin/tessaro", "#!/bin/sh\necho fake\n", '0') + std::string(1024, '\0');
    put("fuzz_targz", "release.tar.gz", gzip(tar));
    put("fuzz_targz", "no-program.tar.gz", gzip(entry("other", "x", '0') + std::string(1024, '\0')));
  }

  put("fuzz_paths", "chain", "\x01\x04\x10\x20\x30\x40\x02\x05\x00\x86\x01\x01"s);
  put("fuzz_paths", "loop", "\x00\x10\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x01"
                           "\x11\x00\x00\x01"s);
  return 0;
}
