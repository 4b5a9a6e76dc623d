#include "messages/messages.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tessaro;

TEST(Messages, TableAndLookupRules) {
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
  NoteKey k{"c_weak_key", {std::string("Leaf"), int64_t(1024)}};
  EXPECT_EQ(tr("en", k), "Leaf has a weak RSA key (1024 bits)");
  EXPECT_EQ(tr("it", k), "Leaf ha una chiave RSA debole (1024 bit)");
}

// The placeholders of a text in order ("%s%d..."); "%%" is a plain percent sign.
std::string placeholders(const std::string& text) {
  std::string verbs;
  for (size_t i = 0; i + 1 < text.size(); i++)
    if (text[i] == '%' && text[++i] != '%') verbs += text[i];
  return verbs;
}

TEST(Messages, EveryKeyHasTheSamePlaceholdersInBothLanguages) {
  auto keys = messageKeys();
  ASSERT_FALSE(keys.empty());
  for (const auto& key : keys) {
    EXPECT_TRUE(hasMessage(key)) << key;
    EXPECT_FALSE(tr("it", key).empty()) << key;
    EXPECT_EQ(placeholders(tr("en", key)), placeholders(tr("it", key))) << key;
  }
}

TEST(Messages, KeysAreUnique) {
  auto keys = messageKeys();
  std::sort(keys.begin(), keys.end());
  auto twice = std::adjacent_find(keys.begin(), keys.end());
  EXPECT_TRUE(twice == keys.end()) << *twice;
}

TEST(Messages, PlaceholdersAreReadInOrder) {
  EXPECT_EQ(placeholders("%s has %d bits, 100%% sure"), "sd");
  EXPECT_EQ(placeholders("none"), "");
}
