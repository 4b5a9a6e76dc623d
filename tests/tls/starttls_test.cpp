// STARTTLS against a loopback mail peer written here: it speaks a scripted
// greeting and replies, and after a positive reply to the STARTTLS command
// hands the socket to an OpenSSL server. Checked on the exchange itself and
// through the whole program (every handshake of the probe starts the same way).
#include "tls/starttls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "support/tool.h"
#include "test_servers.h"

using tessaro::tls::Starttls;

namespace {

struct Script {
  std::string greeting;                       // sent on connect; empty: never greets
  std::map<std::string, std::string> replies;  // command line -> reply
  std::string startCommand;                    // after this command's reply the peer starts TLS
  bool startsTLS = true;                       // false: the reply to it refuses
};

Script smtpScript() {
  return {"220-mail.test ESMTP\r\n220 ready\r\n",
          {{"EHLO tessaro.invalid", "250-mail.test\r\n250-PIPELINING\r\n250-STARTTLS\r\n250 8BITMIME\r\n"},
           {"STARTTLS", "220 2.0.0 go ahead\r\n"}},
          "STARTTLS"};
}
Script imapScript() {
  return {"* OK [CAPABILITY IMAP4rev1 STARTTLS] ready\r\n",
          {{"a001 STARTTLS", "* NOTE untagged lines first\r\na001 OK Begin TLS negotiation now\r\n"}},
          "a001 STARTTLS"};
}
Script pop3Script() { return {"+OK POP3 ready\r\n", {{"STLS", "+OK Begin TLS\r\n"}}, "STLS"}; }

// One connection at a time, like RawServer; counts the TLS starts it made.
class MailPeer {
 public:
  MailPeer(const testsrv::Identity& id, Script script) : script_(std::move(script)) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    const auto& der = id.leaf->der();
    const unsigned char* p = der.data();
    X509* x = d2i_X509(nullptr, &p, long(der.size()));
    SSL_CTX_use_certificate(ctx_, x);
    SSL_CTX_use_PrivateKey(ctx_, id.key.get());
    X509_free(x);
    raw_ = std::make_unique<testsrv::RawServer>([this](int fd, int) { serve(fd); });
  }
  ~MailPeer() {
    raw_.reset();
    SSL_CTX_free(ctx_);
  }
  const std::string& port() const { return raw_->port(); }
  int connections() const { return raw_->connections(); }
  int tlsStarts() const { return tlsStarts_; }
  std::vector<std::string> commands() {
    std::lock_guard l(mu_);
    return commands_;
  }

 private:
  void serve(int fd) {
    if (script_.greeting.empty()) {  // a server that never speaks
      char b[512];
      while (read(fd, b, sizeof b) > 0) {
      }
      return;
    }
    if (!writeAll(fd, script_.greeting)) return;
    std::string buf;
    for (;;) {
      size_t nl;
      while ((nl = buf.find("\r\n")) == std::string::npos) {
        char b[512];
        ssize_t n = read(fd, b, sizeof b);
        if (n <= 0) return;
        buf.append(b, size_t(n));
      }
      std::string line = buf.substr(0, nl);
      buf.erase(0, nl + 2);
      {
        std::lock_guard l(mu_);
        commands_.push_back(line);
      }
      auto it = script_.replies.find(line);
      if (!writeAll(fd, it != script_.replies.end() ? it->second : "500 unknown\r\n")) return;
      if (line == script_.startCommand && script_.startsTLS) break;
    }
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      tlsStarts_++;
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ERR_clear_error();
  }
  static bool writeAll(int fd, const std::string& s) { return write(fd, s.data(), s.size()) == ssize_t(s.size()); }

  Script script_;
  SSL_CTX* ctx_ = nullptr;
  std::unique_ptr<testsrv::RawServer> raw_;
  std::atomic<int> tlsStarts_{0};
  std::mutex mu_;
  std::vector<std::string> commands_;
};

// The exchange alone: dial, STARTTLS, and the error text (empty on success).
std::string exchange(const std::string& port, Starttls p, std::chrono::milliseconds limit = std::chrono::seconds(2)) {
  auto deadline = tessaro::platform::deadlineAfter(limit);
  auto sock = tessaro::platform::dialTCP("127.0.0.1", port, deadline);
  if (!sock.ok()) return "dial: " + *sock.error;
  auto e = tessaro::tls::startTLS(sock.value, p, "127.0.0.1:" + port, deadline, limit);
  return e ? *e : "";
}

}  // namespace

TEST(Starttls, ExchangeSucceedsAndHandsOverToTLS) {
  testtool::TempDir dir;
  testsrv::Identity id(dir);
  struct Case {
    Script script;
    Starttls protocol;
    std::vector<std::string> commands;
  } cases[] = {
      {smtpScript(), Starttls::SMTP, {"EHLO tessaro.invalid", "STARTTLS"}},
      {imapScript(), Starttls::IMAP, {"a001 STARTTLS"}},
      {pop3Script(), Starttls::POP3, {"STLS"}},
  };
  for (auto& c : cases) {
    MailPeer peer(id, c.script);
    tessaro::tls::Settings s;
    s.starttls = c.protocol;
    s.alpn.clear();
    auto conn = tessaro::tls::dialTLS("127.0.0.1", peer.port(), s, std::chrono::seconds(3));
    ASSERT_TRUE(conn.ok()) << *conn.error;
    EXPECT_EQ(conn.value->peerCertificates().size(), 1u);
    conn.value->close();
    EXPECT_EQ(peer.commands(), c.commands);
  }
}

TEST(Starttls, EveryFailureNamesTheStep) {
  testtool::TempDir dir;
  testsrv::Identity id(dir);
  auto greets = [](Script s, std::string greeting) {
    s.greeting = std::move(greeting);
    return s;
  };
  auto refuses = [](Script s, std::string reply) {
    s.replies[s.startCommand] = std::move(reply);
    s.startsTLS = false;
    return s;
  };
  auto ehlo = [](std::string reply) {
    Script s = smtpScript();
    s.replies["EHLO tessaro.invalid"] = std::move(reply);
    return s;
  };
  struct Case {
    const char* what;
    Script script;
    Starttls protocol;
    std::string error;  // after "<PROTOCOL> with 127.0.0.1:<port>: "
  } cases[] = {
      {"greeting error", greets(smtpScript(), "554 5.3.2 no service here\r\n"), Starttls::SMTP, "the server's greeting was an error: 554 5.3.2 no service here"},
      {"refused", refuses(smtpScript(), "454 4.7.0 TLS not available due to temporary reason\r\n"), Starttls::SMTP,
       "the server refused STARTTLS: 454 4.7.0 TLS not available due to temporary reason"},
      {"not offered", ehlo("250-mail.test\r\n250 STARTTLSX\r\n"), Starttls::SMTP,
       "the server does not offer STARTTLS (it is missing from the EHLO reply)"},
      {"EHLO refused", ehlo("550 go away\r\n"), Starttls::SMTP, "the server refused EHLO: 550 go away"},
      {"not SMTP", greets(smtpScript(), "HTTP/1.1 400 Bad Request\x1b[2J\r\n"), Starttls::SMTP, "the greeting is not an SMTP reply: HTTP/1.1 400 Bad Request?[2J"},
      {"never greets", greets(smtpScript(), ""), Starttls::SMTP, "no greeting within 1s"},
      {"too long", greets(smtpScript(), "220-" + std::string(70 * 1024, 'x') + "\r\n"), Starttls::SMTP, "the server sent more than 64 KiB without ending its greeting"},
      {"IMAP BYE", greets(imapScript(), "* BYE too many connections\r\n"), Starttls::IMAP, "the server's greeting was an error: * BYE too many connections"},
      {"IMAP PREAUTH", greets(imapScript(), "* PREAUTH logged in\r\n"), Starttls::IMAP,
       "the server's greeting logs the client in already (PREAUTH), so STARTTLS is not allowed: * PREAUTH logged in"},
      {"IMAP refused", refuses(imapScript(), "a001 NO [UNAVAILABLE] not now\r\n"), Starttls::IMAP, "the server refused STARTTLS: a001 NO [UNAVAILABLE] not now"},
      {"POP3 greeting", greets(pop3Script(), "-ERR maintenance\r\n"), Starttls::POP3, "the server's greeting was an error: -ERR maintenance"},
      {"POP3 refused", refuses(pop3Script(), "-ERR command not supported\r\n"), Starttls::POP3, "the server refused STARTTLS (STLS): -ERR command not supported"},
  };
  for (auto& c : cases) {
    MailPeer peer(id, c.script);
    std::string name = tessaro::tls::starttlsName(c.protocol);
    for (auto& ch : name) ch = char(toupper((unsigned char)ch));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(exchange(peer.port(), c.protocol, std::chrono::seconds(1)),
              name + " with 127.0.0.1:" + peer.port() + ": " + c.error)
        << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900)) << c.what;
    EXPECT_EQ(peer.tlsStarts(), 0) << c.what;
  }
}

TEST(Starttls, ProbeThroughTheProgram) {
  testtool::TempDir home;
  testsrv::Identity id(home);
  testtool::Env env;
  env.vars["TESSARO_DNS_SERVERS"] = "127.0.0.1:9";

  struct Case {
    Script script;
    std::vector<std::string> args;  // before the target
    std::string scheme;             // written before 127.0.0.1:<port>; empty with -starttls
    std::string shown;              // the record's target, before the port
  } cases[] = {
      {smtpScript(), {}, "smtp://", "smtp://127.0.0.1:"},
      {imapScript(), {"-starttls", "imap"}, "", "imap://127.0.0.1:"},
      {pop3Script(), {}, "pop3://", "pop3://127.0.0.1:"},
  };
  for (auto& c : cases) {
    MailPeer peer(id, c.script);
    std::vector<std::string> args = {"-offline", "-no-ct", "-json", "-t", "5s"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(c.scheme + "127.0.0.1:" + peer.port());
    auto o = testtool::run(args, home, env);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("\"target\": \"" + c.shown + peer.port() + "\""), std::string::npos) << c.shown;
    EXPECT_NE(o.out.find("\"source\": \"server\""), std::string::npos);
    EXPECT_NE(o.out.find("\"tls_versions\": [\n      \"TLS 1.2\",\n      \"TLS 1.3\"\n    ]"), std::string::npos)
        << o.out.substr(0, 800);
    EXPECT_EQ(o.out.find("\"alpn\""), std::string::npos) << "mail servers get no ALPN offer";
    // The enumeration's handshakes, TLS 1.2's ended after the server's first flight, start the same way.
    EXPECT_NE(o.out.find("\"suites\": {\n      \"TLS 1.2\": [\n        {\n          \"name\": \"TLS_ECDHE_"), std::string::npos)
        << o.out.substr(0, 1600);
    EXPECT_EQ(o.out.find("\"enumeration_partial\""), std::string::npos);
    auto commands = peer.commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), c.script.startCommand), peer.connections())
        << "every handshake of the probe starts with STARTTLS";
    EXPECT_GE(peer.tlsStarts(), 3);
  }

  // A failure is one line naming the step; in a batch it is that target's line.
  Script refusing = smtpScript();
  refusing.replies["STARTTLS"] = "454 4.7.0 TLS not available\r\n";
  refusing.startsTLS = false;
  MailPeer peer(id, refusing);
  std::string target = "smtp://127.0.0.1:" + peer.port();
  auto o = testtool::run({"-offline", "-no-ct", "-t", "2s", target}, home, env);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "connecting to 127.0.0.1:" + peer.port() + " ...\ntessaro: SMTP with 127.0.0.1:" + peer.port() +
                       ": the server refused STARTTLS: 454 4.7.0 TLS not available\n");
  EXPECT_EQ(o.out, "");

  // Implicit TLS: the handshake right away, no ALPN offer.
  testsrv::SServer tls(id, {"-alpn", "h2"});
  auto web = testtool::run({"-offline", "-no-ct", "-json", "127.0.0.1:" + tls.port()}, home, env);
  ASSERT_EQ(web.status, 0) << web.err;
  EXPECT_NE(web.out.find("\"alpn\": \"h2\""), std::string::npos);
  auto mail = testtool::run({"-offline", "-no-ct", "-json", "imaps://127.0.0.1:" + tls.port()}, home, env);
  ASSERT_EQ(mail.status, 0) << mail.err;
  EXPECT_NE(mail.out.find("\"target\": \"imaps://127.0.0.1:" + tls.port() + "\""), std::string::npos);
  EXPECT_EQ(mail.out.find("\"alpn\""), std::string::npos);
}
