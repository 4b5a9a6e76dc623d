// Server targets: schemes, default ports, -starttls and what the record shows.
#include "main/target.h"

#include <gtest/gtest.h>

using tessaro::serverAddress;
using tessaro::tls::Starttls;

TEST(ServerAddress, SchemesPortsAndStarttls) {
  struct Case {
    std::string target;
    Starttls forced;
    std::string host, port;
    Starttls starttls;
    bool web;
    std::string shown;
  } cases[] = {
      {"site.test", Starttls::None, "site.test", "443", Starttls::None, true, "site.test"},
      {"https://site.test:8443/x", Starttls::None, "site.test", "8443", Starttls::None, true, "site.test:8443"},
      {"smtp://mail.test", Starttls::None, "mail.test", "25", Starttls::SMTP, false, "smtp://mail.test"},
      {"smtp://mail.test:2525", Starttls::None, "mail.test", "2525", Starttls::SMTP, false, "smtp://mail.test:2525"},
      {"submission://mail.test", Starttls::None, "mail.test", "587", Starttls::SMTP, false, "submission://mail.test"},
      {"imap://mail.test/INBOX", Starttls::None, "mail.test", "143", Starttls::IMAP, false, "imap://mail.test"},
      {"pop3://[2001:db8::1]", Starttls::None, "2001:db8::1", "110", Starttls::POP3, false, "pop3://[2001:db8::1]"},
      {"smtps://mail.test", Starttls::None, "mail.test", "465", Starttls::None, false, "smtps://mail.test"},
      {"imaps://mail.test:10993", Starttls::None, "mail.test", "10993", Starttls::None, false,
       "imaps://mail.test:10993"},
      {"pop3s://mail.test", Starttls::None, "mail.test", "995", Starttls::None, false, "pop3s://mail.test"},
      {"mail.test:2525", Starttls::SMTP, "mail.test", "2525", Starttls::SMTP, false, "smtp://mail.test:2525"},
      {"mail.test", Starttls::IMAP, "mail.test", "143", Starttls::IMAP, false, "imap://mail.test"},
      {"[::1]:1110", Starttls::POP3, "::1", "1110", Starttls::POP3, false, "pop3://[::1]:1110"},
      {"smtp://mail.test", Starttls::SMTP, "mail.test", "25", Starttls::SMTP, false, "smtp://mail.test"},
  };
  for (const auto& c : cases) {
    auto a = serverAddress(c.target, c.forced);
    ASSERT_TRUE(a.ok()) << c.target << ": " << *a.error;
    EXPECT_EQ(a.value.host, c.host) << c.target;
    EXPECT_EQ(a.value.port, c.port) << c.target;
    EXPECT_EQ(a.value.service.starttls, c.starttls) << c.target;
    EXPECT_EQ(a.value.service.web, c.web) << c.target;
    EXPECT_EQ(a.value.shown, c.shown) << c.target;
  }

  for (auto [target, forced] : {std::pair{"imap://mail.test", Starttls::SMTP}, {"smtps://mail.test", Starttls::SMTP},
                                {"https://site.test", Starttls::POP3}}) {
    auto a = serverAddress(target, forced);
    ASSERT_FALSE(a.ok()) << target;
    EXPECT_EQ(*a.error, "-starttls " + tessaro::tls::starttlsName(forced) + " does not go with the target " +
                            target + ": leave one of them out");
  }
}
