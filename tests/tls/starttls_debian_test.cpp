// STARTTLS against the servers Debian ships, each started in the foreground
// on 127.0.0.1 with a configuration and a certificate of the test's own, and
// stopped at its end: the probe must see the chain and the verdict that our
// own `openssl s_client -starttls` sees. XMPP server to server is left to the
// loopback peer of starttls_test.cpp: Prosody's dialback would look names up.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <regex>
#include <thread>

#include "support/certgen.h"
#include "support/tool.h"
#include "test_servers.h"

namespace fs = std::filesystem;
using testtool::TempDir;

namespace {

std::string freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return std::to_string(ntohs(a.sin_port));
}

bool listening(const std::string& port, int seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(std::stoi(port)));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool up = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    if (up) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The SHA-256 fingerprints of the PEM certificates in `text`, in order, as the record writes them.
std::vector<std::string> fingerprints(const std::string& text) {
  std::vector<std::string> out;
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.data(), int(text.size())), BIO_free);
  while (X509* x = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    unsigned char md[32];
    unsigned n = 0;
    X509_digest(x, EVP_sha256(), md, &n);
    X509_free(x);
    char hex[65];
    for (unsigned i = 0; i < n; i++) snprintf(hex + 2 * i, 3, "%02X", md[i]);
    out.push_back(hex);
  }
  return out;
}

std::vector<std::string> matches(const std::string& text, const std::string& pattern) {
  std::vector<std::string> out;
  std::regex re(pattern);
  for (std::sregex_iterator m(text.begin(), text.end(), re), end; m != end; ++m) out.push_back((*m)[1]);
  return out;
}

bool root() { return geteuid() == 0; }

// slapd looks its own host name up at start: only where /etc/hosts answers it
// is no resolver asked.
bool hostNameInHostsFile() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return false;
  return std::regex_search(testtool::readFile("/etc/hosts"),
                           std::regex("(^|\\n)[^#\\n]*\\s" + std::string(name) + "(\\s|$)"));
}

// A server of the test's own: its folder, its certificate and its process.
struct Service {
  TempDir dir;
  testsrv::Identity id{dir, {"localhost", "xmpp.test"}};
  std::string port = freePort();
  std::unique_ptr<testsrv::Child> process;
  int stopSignal = SIGTERM;

  std::string path(const std::string& name) const { return dir.file(name); }
  ~Service() {
    if (process) process->terminate(stopSignal);
  }
};

// PostgreSQL refuses to run as root: as nobody, in a folder nobody owns.
std::vector<std::string> asServiceUser(std::vector<std::string> argv) {
  if (!root()) return argv;
  argv.insert(argv.begin(), {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
  return argv;
}

// A configuration file: one line per item.
std::string lines(std::initializer_list<std::string> items) {
  std::string text;
  for (const std::string& l : items) text += l + "\n";
  return text;
}

void startSlapd(Service& s) {
  fs::create_directory(s.path("db"));
  s.dir.write("slapd.conf", lines({"include /etc/ldap/schema/core.schema", "modulepath /usr/lib/ldap",
                                   "moduleload back_mdb", "pidfile " + s.path("slapd.pid"),
                                   "TLSCertificateFile " + s.id.certFile, "TLSCertificateKeyFile " + s.id.keyFile,
                                   "database mdb", "suffix \"dc=test\"", "directory " + s.path("db")}));
  s.process = std::make_unique<testsrv::Child>(std::vector<std::string>{
      "/usr/sbin/slapd", "-d", "0", "-f", s.path("slapd.conf"), "-h", "ldap://127.0.0.1:" + s.port + "/"});
}

void startPostgres(Service& s) {
  const std::string bin = "/usr/lib/postgresql/15/bin/";
  std::string data = s.path("pg");
  fs::create_directory(data);
  std::string cert = s.dir.write("pg/cert.pem", testtool::readFile(s.id.certFile));
  std::string key = s.dir.write("pg/key.pem", testtool::readFile(s.id.keyFile));
  fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
  if (root()) {
    fs::permissions(s.dir.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    for (const std::string& p : {data, cert, key})
      if (chown(p.c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown " << p;
  }
  testtool::Env env;
  env.program = "/usr/bin/env";
  auto init = testtool::run(
      asServiceUser({bin + "initdb", "-D", data + "/data", "-A", "trust", "-U", "postgres", "--no-sync"}), s.dir, env);
  ASSERT_EQ(init.status, 0) << init.out << init.err;
  s.stopSignal = SIGINT;  // the fast shutdown
  s.process = std::make_unique<testsrv::Child>(asServiceUser(
      {bin + "postgres", "-D", data + "/data", "-k", data, "-p", s.port, "-c", "listen_addresses=127.0.0.1", "-c",
       "ssl=on", "-c", "ssl_cert_file=" + cert, "-c", "ssl_key_file=" + key}));
}

void startMariadb(Service& s) {
  fs::create_directory(s.path("data"));
  std::vector<std::string> argv = {"/usr/sbin/mariadbd", "--no-defaults", "--datadir=" + s.path("data"),
                                   "--bind-address=127.0.0.1", "--port=" + s.port, "--socket=" + s.path("sock"),
                                   "--pid-file=" + s.path("pid"), "--skip-grant-tables", "--skip-log-bin",
                                   "--ssl-cert=" + s.id.certFile, "--ssl-key=" + s.id.keyFile};
  if (root()) argv.push_back("--user=root");
  s.process = std::make_unique<testsrv::Child>(argv);
}

void startVsftpd(Service& s) {
  fs::create_directory(s.path("empty"));
  s.dir.write("vsftpd.conf",
              lines({"listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1", "listen_port=" + s.port,
                     "background=NO", "local_enable=NO", "anonymous_enable=YES", "no_anon_password=YES",
                     "anon_root=" + s.path("empty"), "secure_chroot_dir=" + s.path("empty"), "ssl_enable=YES",
                     "rsa_cert_file=" + s.id.certFile, "rsa_private_key_file=" + s.id.keyFile, "seccomp_sandbox=NO",
                     "xferlog_enable=NO", root() ? "" : "run_as_launching_user=YES"}));
  s.process = std::make_unique<testsrv::Child>(std::vector<std::string>{"/usr/sbin/vsftpd", s.path("vsftpd.conf")});
}

void startProsody(Service& s) {
  fs::create_directory(s.path("data"));
  auto quoted = [](const std::string& v) { return "\"" + v + "\""; };
  s.dir.write("prosody.cfg.lua",
              lines({"pidfile = " + quoted(s.path("prosody.pid")), "data_path = " + quoted(s.path("data")),
                     "interfaces = { \"127.0.0.1\" }", "c2s_ports = { " + s.port + " }", "c2s_direct_tls_ports = {}",
                     "modules_enabled = { \"tls\" }", "modules_disabled = { \"s2s\" }",
                     "log = { error = \"*console\" }", "run_as_root = true", "daemonize = false",
                     "VirtualHost \"xmpp.test\"",
                     "  ssl = { certificate = " + quoted(s.id.certFile) + ", key = " + quoted(s.id.keyFile) + " }"}));
  s.process = std::make_unique<testsrv::Child>(
      std::vector<std::string>{"/usr/bin/prosody", "--config", s.path("prosody.cfg.lua"), "-F"});
}

}  // namespace

TEST(StarttlsDebian, ProbeSeesWhatOpenSSLSees) {
  struct Case {
    std::string server;             // the program, from the package in scripts/setup
    std::function<void(Service&)> start;
    std::string scheme;             // before 127.0.0.1:<port>
    std::vector<std::string> args;  // tessaro's, before the target
    std::vector<std::string> sClient;  // after -starttls
  } cases[] = {
      {"/usr/sbin/slapd", hostNameInHostsFile() ? startSlapd : nullptr, "ldap://", {}, {"ldap"}},
      {"/usr/lib/postgresql/15/bin/postgres", startPostgres, "postgres://", {}, {"postgres"}},
      {"/usr/sbin/mariadbd", startMariadb, "mysql://", {}, {"mysql"}},
      {"/usr/sbin/vsftpd", startVsftpd, "ftp://", {}, {"ftp"}},
      {"/usr/bin/prosody", startProsody, "xmpp://", {"-name", "xmpp.test"}, {"xmpp", "-xmpphost", "xmpp.test"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.server);
    if (c.start == nullptr) {
      std::cout << "skipped " << c.server << ": this machine's host name is not in /etc/hosts\n";
      continue;
    }
    if (!fs::exists(c.server)) {
      ADD_FAILURE() << c.server << " is not installed (scripts/setup installs it)";
      continue;
    }
    Service s;
    c.start(s);
    if (!s.process) continue;
    s.process->discardOutput();
    ASSERT_TRUE(listening(s.port, 30)) << c.server << " did not start";

    testtool::Env env;
    env.program = "/usr/bin/env";
    std::vector<std::string> ask = {"openssl", "s_client", "-connect", "127.0.0.1:" + s.port, "-showcerts",
                                    "-CAfile", s.id.chainFile, "-verify_ip", "127.0.0.1", "-starttls"};
    ask.insert(ask.end(), c.sClient.begin(), c.sClient.end());
    auto seen = testtool::run(ask, s.dir, env);
    std::vector<std::string> sent = fingerprints(seen.out);
    ASSERT_EQ(sent.size(), 2u) << seen.out << seen.err;
    EXPECT_NE(seen.out.find("Verify return code: 0 (ok)"), std::string::npos) << seen.out;

    std::vector<std::string> args = {"-offline", "-no-ct", "-json", "-t", "10s", "-roots", s.id.chainFile};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(c.scheme + "127.0.0.1:" + s.port);
    auto probe = testtool::run(args, s.dir);
    ASSERT_EQ(probe.status, 0) << probe.err;
    size_t served = probe.out.find("\"served_chain\"");
    ASSERT_NE(served, std::string::npos) << probe.out;
    std::string chain = probe.out.substr(served, probe.out.find("\"chain_incomplete\"") - served);
    EXPECT_EQ(matches(chain, R"re("sha256": "([0-9A-F]{64})")re"), sent) << chain;
    EXPECT_EQ(matches(probe.out, R"re("family": "own",\s+"version": "own",\s+"label": "[^"]*",\s+"full": "(\w+)")re"),
              std::vector<std::string>{"trusted"})
        << probe.out.substr(0, 2000);
    // The version both ended on.
    auto proto = matches(seen.out, R"(New, TLSv(1\.\d),)");
    ASSERT_EQ(proto.size(), 1u) << seen.out;
    EXPECT_NE(probe.out.find("\"tls_version\": \"TLS " + proto[0] + "\""), std::string::npos)
        << probe.out.substr(0, 1500);
  }
}
