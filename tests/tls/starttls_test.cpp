// STARTTLS against a loopback peer written here: it speaks a scripted
// greeting and replies, and after a positive reply to the command that starts
// TLS hands the socket to an OpenSSL server. The mail and FTP peers answer
// command lines; the LDAP, XMPP, PostgreSQL and MySQL peers play a dialogue
// of turns built from the protocols' documents (RFC 4511 section 4.14,
// RFC 6120 section 5, PostgreSQL's SSLRequest, MySQL's SSLRequest packet).
// Checked on the exchange itself and through the whole program (every
// handshake of the probe starts the same way).
#include "tls/starttls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <variant>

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
Script ftpScript() {
  return {"220-Welcome\r\nfree text inside a multi-line reply\r\n220 ready\r\n",
          {{"AUTH TLS", "234 AUTH TLS OK.\r\n"}},
          "AUTH TLS"};
}

// A binary or XML exchange: on connect the greeting, then per turn the
// client's bytes (up to and including `until`, or exactly `bytes` of them)
// and the peer's reply; TLS after the last turn when `startsTLS`.
struct Turn {
  std::string until;
  size_t bytes = 0;
  std::string reply;
};
struct Dialogue {
  std::string greeting;
  std::vector<Turn> turns;
  bool startsTLS = true;
};

std::string bin(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += char(b);
  return s;
}
const std::string kStartTLSOid = "1.3.6.1.4.1.1466.20037";
const std::string kLdapRequest = bin({0x30, 0x1d, 0x02, 0x01, 0x01, 0x77, 0x18, 0x80, 0x16}) + kStartTLSOid;
// ExtendedResponse of message `id`: resultCode, empty matchedDN, the diagnostic, the response name.
std::string ldapResponse(int id, int code, const std::string& diagnostic, const std::string& name) {
  std::string op = bin({0x0a, 0x01, code, 0x04, 0x00, 0x04, int(diagnostic.size())}) + diagnostic +
                   bin({0x8a, int(name.size())}) + name;
  std::string body = bin({0x02, 0x01, id, 0x78, int(op.size())}) + op;
  return bin({0x30, int(body.size())}) + body;
}
Dialogue ldapDialogue(std::string reply = ldapResponse(1, 0, "", kStartTLSOid)) {
  return {"", {{"", kLdapRequest.size(), std::move(reply)}}};
}

const std::string kStreamHeader =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
    "id='s1' from='chat.test' version='1.0'>";
const std::string kTLSOffer =
    "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'><required/></starttls>"
    "<mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>PLAIN</mechanism></mechanisms>"
    "</stream:features>";
Dialogue xmppDialogue(std::string features = kTLSOffer,
                      std::string reply = "<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>") {
  return {"", {{"streams'>", 0, kStreamHeader + features}, {"/>", 0, std::move(reply)}}};
}

const std::string kSSLRequest = bin({0, 0, 0, 8, 0x04, 0xd2, 0x16, 0x2f});
Dialogue postgresDialogue(std::string answer = "S") { return {"", {{"", kSSLRequest.size(), std::move(answer)}}}; }

// The initial handshake packet (protocol 10) with the lower capability flags given.
std::string mysqlGreeting(int capsLow) {
  std::string p = bin({10}) + "8.0.36" + bin({0, 1, 0, 0, 0}) + "abcdefgh" + bin({0, capsLow & 0xff, capsLow >> 8}) +
                  bin({0xff, 2, 0, 0xff, 0xdf, 21}) + std::string(10, '\0') + "ijklmnopqrst" + bin({0}) +
                  "caching_sha2_password" + bin({0});
  return bin({int(p.size()), 0, 0, 0}) + p;
}
Dialogue mysqlDialogue(std::string greeting = mysqlGreeting(0xffff)) { return {std::move(greeting), {{"", 36, ""}}}; }

using Play = std::variant<Script, Dialogue>;

// One connection at a time, like RawServer; counts the TLS starts it made.
class MailPeer {
 public:
  MailPeer(const testsrv::Identity& id, Dialogue d) : MailPeer(id, Script{}) { dialogue_ = std::move(d); }
  MailPeer(const testsrv::Identity& id, const Play& p)
      : MailPeer(id, std::holds_alternative<Script>(p) ? std::get<Script>(p) : Script{}) {
    if (auto* d = std::get_if<Dialogue>(&p)) dialogue_ = *d;
  }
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
  int dialogues() const { return dialogues_; }
  std::vector<std::string> commands() {
    std::lock_guard l(mu_);
    return commands_;
  }

 private:
  // The turns of the dialogue; true when the peer goes on to TLS.
  bool play(int fd) {
    if (!writeAll(fd, dialogue_->greeting)) return false;
    std::string buf;
    for (const Turn& t : dialogue_->turns) {
      auto done = [&] {
        return t.until.empty() ? buf.size() >= t.bytes : buf.find(t.until) != std::string::npos;
      };
      while (!done()) {
        char b[512];
        ssize_t n = read(fd, b, t.until.empty() ? std::min(sizeof b, t.bytes - buf.size()) : sizeof b);
        if (n <= 0) return false;
        buf.append(b, size_t(n));
      }
      {
        std::lock_guard l(mu_);
        commands_.push_back(buf);
      }
      buf.clear();
      if (!writeAll(fd, t.reply)) return false;
    }
    if (dialogue_->startsTLS) dialogues_++;
    return dialogue_->startsTLS;
  }

  void serve(int fd) {
    if (dialogue_) {
      if (!play(fd)) {
        char b[512];
        while (read(fd, b, sizeof b) > 0) {
        }
        return;
      }
    } else if (script_.greeting.empty()) {  // a server that never speaks
      char b[512];
      while (read(fd, b, sizeof b) > 0) {
      }
      return;
    } else if (!converse(fd)) {
      return;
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

  // The command lines of the script; true when the peer goes on to TLS.
  bool converse(int fd) {
    if (!writeAll(fd, script_.greeting)) return false;
    std::string buf;
    for (;;) {
      size_t nl;
      while ((nl = buf.find("\r\n")) == std::string::npos) {
        char b[512];
        ssize_t n = read(fd, b, sizeof b);
        if (n <= 0) return false;
        buf.append(b, size_t(n));
      }
      std::string line = buf.substr(0, nl);
      buf.erase(0, nl + 2);
      {
        std::lock_guard l(mu_);
        commands_.push_back(line);
      }
      auto it = script_.replies.find(line);
      if (!writeAll(fd, it != script_.replies.end() ? it->second : "500 unknown\r\n")) return false;
      if (line == script_.startCommand) return script_.startsTLS;
    }
  }
  static bool writeAll(int fd, const std::string& s) { return write(fd, s.data(), s.size()) == ssize_t(s.size()); }

  Script script_;
  std::optional<Dialogue> dialogue_;
  std::atomic<int> dialogues_{0};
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
  Script preliminary = ftpScript();
  preliminary.greeting = "120 ready in a moment\r\n220 ready\r\n";
  // The SSLRequest a MySQL client sends: 32 bytes in packet 1, CLIENT_PROTOCOL_41 | CLIENT_SSL |
  // CLIENT_SECURE_CONNECTION, a maximum packet of 16 MiB, character set 33, then zeros.
  std::string mysqlRequest = bin({32, 0, 0, 1, 0x00, 0x8a, 0, 0, 0, 0, 0, 1, 33}) + std::string(23, '\0');
  struct Case {
    Play play;
    Starttls protocol;
    std::vector<std::string> commands;
  } cases[] = {
      {smtpScript(), Starttls::SMTP, {"EHLO tessaro.invalid", "STARTTLS"}},
      {imapScript(), Starttls::IMAP, {"a001 STARTTLS"}},
      {pop3Script(), Starttls::POP3, {"STLS"}},
      {ftpScript(), Starttls::FTP, {"AUTH TLS"}},
      {preliminary, Starttls::FTP, {"AUTH TLS"}},
      {ldapDialogue(), Starttls::LDAP, {kLdapRequest}},
      {xmppDialogue(), Starttls::XMPPClient,
       {"<?xml version='1.0'?><stream:stream to='chat.test' version='1.0' xmlns='jabber:client' "
        "xmlns:stream='http://etherx.jabber.org/streams'>",
        "<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>"}},
      {xmppDialogue(), Starttls::XMPPServer,
       {"<?xml version='1.0'?><stream:stream to='chat.test' version='1.0' xmlns='jabber:server' "
        "xmlns:stream='http://etherx.jabber.org/streams'>",
        "<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>"}},
      {postgresDialogue(), Starttls::Postgres, {kSSLRequest}},
      {mysqlDialogue(), Starttls::MySQL, {mysqlRequest}},
  };
  for (auto& c : cases) {
    MailPeer peer(id, c.play);
    tessaro::tls::Settings s;
    s.starttls = c.protocol;
    s.serverName = "chat.test";  // the XMPP stream's "to"
    s.alpn.clear();
    auto conn = tessaro::tls::dialTLS("127.0.0.1", peer.port(), s, std::chrono::seconds(3));
    ASSERT_TRUE(conn.ok()) << *conn.error;
    EXPECT_EQ(conn.value->peerCertificates().size(), 1u);
    conn.value->close();
    EXPECT_EQ(peer.commands(), c.commands) << tessaro::tls::starttlsName(c.protocol);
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
    Play play;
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
      {"FTP greeting", greets(ftpScript(), "421 Too many users\r\n"), Starttls::FTP, "the server's greeting was an error: 421 Too many users"},
      {"FTP refused", refuses(ftpScript(), "534-Policy\r\nno TLS here\r\n534 denied\r\n"), Starttls::FTP, "the server refused AUTH TLS: 534 denied"},
      {"FTP not FTP", greets(ftpScript(), "SSH-2.0-OpenSSH_9.2\r\n"), Starttls::FTP, "the greeting is not an FTP reply: SSH-2.0-OpenSSH_9.2"},
      {"LDAP refused", ldapDialogue(ldapResponse(1, 2, "unsupported extended operation", "")), Starttls::LDAP,
       "the server refused StartTLS: result code 2 (protocolError): unsupported extended operation"},
      {"LDAP disconnect", ldapDialogue(ldapResponse(0, 52, "shutting down", "1.3.6.1.4.1.1466.20036")), Starttls::LDAP,
       "the server ended the session: result code 52 (unavailable): shutting down"},
      {"LDAP not LDAP", ldapDialogue("HTTP/1.1 400 Bad Request\r\n\r\n"), Starttls::LDAP,
       "the reply to StartTLS is not an LDAP extended response"},
      {"LDAP extra bytes", ldapDialogue(ldapResponse(1, 0, "", kStartTLSOid) + "\x16\x03"), Starttls::LDAP,
       "the server sent more after its reply to STARTTLS"},
      {"XMPP not offered", xmppDialogue("<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/></stream:features>"),
       Starttls::XMPPClient, "the server does not offer STARTTLS (it is missing from the stream features)"},
      {"XMPP stream error", xmppDialogue("<stream:error><host-unknown xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error></stream:stream>"),
       Starttls::XMPPClient, "the server ended the stream with the error host-unknown"},
      {"XMPP failure", xmppDialogue(kTLSOffer, "<failure xmlns='urn:ietf:params:xml:ns:xmpp-tls'/></stream:stream>"),
       Starttls::XMPPServer, "the server refused STARTTLS: <failure xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>"},
      {"PostgreSQL no SSL", postgresDialogue("N"), Starttls::Postgres, "the server does not accept SSL (it answered N to the SSLRequest)"},
      {"PostgreSQL extra bytes", postgresDialogue("S\x16"), Starttls::Postgres, "the server sent more after its reply to STARTTLS"},
      {"PostgreSQL not it", postgresDialogue("H"), Starttls::Postgres, "the reply to the SSLRequest is not PostgreSQL's: H"},
      {"MySQL no SSL", mysqlDialogue(mysqlGreeting(0xffff & ~0x800)), Starttls::MySQL,
       "the server does not offer SSL (CLIENT_SSL is missing from its handshake)"},
      {"MySQL error", mysqlDialogue(bin({60, 0, 0, 0, 0xff, 0x6a, 0x04}) + "Host '127.0.0.1' is not allowed to connect to this server"),
       Starttls::MySQL, "the server's greeting was an error: 1130 Host '127.0.0.1' is not allowed to connect to this server"},
      {"MySQL silent", mysqlDialogue(""), Starttls::MySQL, "no greeting within 1s"},
  };
  for (auto& c : cases) {
    MailPeer peer(id, c.play);
    std::string name = tessaro::tls::starttlsTitle(c.protocol);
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
    Play play;
    std::vector<std::string> args;  // before the target
    std::string scheme;             // written before 127.0.0.1:<port>; empty with -starttls
    std::string shown;              // the record's target, before the port
  } cases[] = {
      {smtpScript(), {}, "smtp://", "smtp://127.0.0.1:"},
      {imapScript(), {"-starttls", "imap"}, "", "imap://127.0.0.1:"},
      {pop3Script(), {}, "pop3://", "pop3://127.0.0.1:"},
      {ftpScript(), {}, "ftp://", "ftp://127.0.0.1:"},
      {ldapDialogue(), {}, "ldap://", "ldap://127.0.0.1:"},
      {xmppDialogue(), {"-starttls", "xmpp"}, "", "xmpp://127.0.0.1:"},
      {xmppDialogue(), {}, "xmpp-server://", "xmpp-server://127.0.0.1:"},
      {postgresDialogue(), {}, "postgresql://", "postgresql://127.0.0.1:"},
      {postgresDialogue(), {"-starttls", "postgres"}, "", "postgres://127.0.0.1:"},
      {mysqlDialogue(), {}, "mysql://", "mysql://127.0.0.1:"},
  };
  for (auto& c : cases) {
    MailPeer peer(id, c.play);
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
    auto* script = std::get_if<Script>(&c.play);
    EXPECT_EQ(script ? std::count(commands.begin(), commands.end(), script->startCommand) : peer.dialogues(),
              peer.connections())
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
