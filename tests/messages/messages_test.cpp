#include "messages/messages.h"

#include <gtest/gtest.h>

using namespace tessaro;

TEST(Messages, TableAndLookupRules) {
  EXPECT_EQ(messageCount(), 184u);
  EXPECT_EQ(tr("it", "trusted"), "fidato");
  for (std::string lang : {"en", "", "IT", "fr", "it-IT"}) EXPECT_EQ(tr(lang, "trusted"), "trusted") << lang;
  EXPECT_EQ(tr("it", "revoked"), "revoked") << "a missing key is its own text";
  EXPECT_EQ(tr("en", "revoked", {std::string("x")}), "revoked");
  EXPECT_EQ(tr("en", "chain_n", {int64_t(7)}), "7 versions");
  EXPECT_EQ(tr("it", "chain_n", {int64_t(7)}), "7 versioni");
  for (std::string lang : {"en", "it"})
    EXPECT_EQ(tr(lang, "c_expires", {int64_t(42), std::string("2027-01-01")}),
              tr(lang, "c_expires_soon", {int64_t(42), std::string("2027-01-01")}));
  EXPECT_EQ(tr("en", "c_expires", {int64_t(42), std::string("2027-01-01")}),
            "the certificate expires in 42 days (2027-01-01)");
  EXPECT_EQ(tr("en", "p_expired"), "%s is not valid now (valid %s \u2192 %s)") << "no formatting without arguments";
  EXPECT_EQ(tr("en", "p_eku"), "no \"server authentication\" usage (EKU): required by Apple");
  EXPECT_EQ(tr("it", "fam_range", {std::string("Android 10"), std::string("Android 11"), std::string("Android 12")}),
            "da Android 10 a Android 11 (non da Android 12)");
  noteKey k{"c_weak_key", {std::string("Leaf"), int64_t(1024)}};
  EXPECT_EQ(tr("en", k), "Leaf has a weak RSA key (1024 bits)");
  EXPECT_EQ(tr("it", k), "Leaf ha una chiave RSA debole (1024 bit)");
}

TEST(Messages, BothLanguagesHaveTheSamePlaceholders) {
  // Every key: English and Italian carry the same %s/%d sequence.
  const char* keys[] = {"p_blocked", "p_expired", "p_distrust", "p_win_eku", "p_rsa_small", "p_825", "p_398",
                        "fam_from", "fam_upto", "fam_range", "fam_only", "c_name_bad", "c_order", "c_sct_few",
                        "c_caa", "captive_fam", "ct_summary", "ct_err", "ct_cut", "h_name_bad", "ct_help", "generated", "data_origin",
                        "fam_no_connect", "fam_connect_unknown", "connect_ok", "connect_ok_rsa",
                        "connect_ok_version", "connect_only", "connect_from", "connect_too_old",
                        "p_not_ca", "p_key_usage", "p_path_len", "p_name_constraint", "p_critical",
                        "p_malformed", "p_ca_eku", "fam_releases_yes", "fam_releases_no", "fam_named_yes",
                        "fam_named_no", "fam_list_no_web", "fam_list_no_distrust", "fam_mozilla_list",
                        "p_weak_key", "p_weak_hash"};
  auto verbs = [](const std::string& s) {
    std::string v;
    for (size_t i = 0; i + 1 < s.size(); i++)
      if (s[i] == '%') v += s[++i];
    return v;
  };
  for (const char* key : keys) {
    ASSERT_TRUE(hasMessage(key)) << key;
    EXPECT_EQ(verbs(tr("en", key)), verbs(tr("it", key))) << key;
  }
}
