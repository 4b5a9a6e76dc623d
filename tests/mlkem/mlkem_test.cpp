// ML-KEM against every NIST ACVP vector (final FIPS 203), plus the rounding
// helpers and the rejection paths.
#include "mlkem/mlkem.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <map>
#include <string>

using namespace tessaro;
using mlkem::Bytes;

namespace {

const std::string kDir = std::string(TESSARO_TESTVECTORS) + "/mlkem/";

Bytes hex(std::string_view s) {
  Bytes out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(uint8_t(std::stoi(std::string(s.substr(i, 2)), nullptr, 16)));
  return out;
}

const mlkem::Params* paramsNamed(std::string_view name) {
  if (name == "ML-KEM-512") return &mlkem::kMLKEM512;
  if (name == "ML-KEM-768") return &mlkem::kMLKEM768;
  if (name == "ML-KEM-1024") return &mlkem::kMLKEM1024;
  return nullptr;
}

// Expected results keyed by tcId, each a map of field name to bytes.
using Expected = std::map<int64_t, std::map<std::string, Bytes>>;

Expected loadExpected(simdjson::dom::parser& parser, const std::string& path) {
  Expected out;
  simdjson::dom::element doc = parser.load(path);
  for (simdjson::dom::element group : doc["testGroups"].get_array())
    for (simdjson::dom::element test : group["tests"].get_array()) {
      int64_t id = test["tcId"].get_int64();
      for (auto field : test.get_object())
        if (field.key != "tcId") out[id][std::string(field.key)] = hex(field.value.get_string().value());
    }
  return out;
}

TEST(MLKEM, KeyGenMatchesEveryACVPVector) {
  simdjson::dom::parser expParser, parser;
  Expected expected = loadExpected(expParser, kDir + "ML-KEM-keyGen-FIPS203/expectedResults.json");
  simdjson::dom::element doc = parser.load(kDir + "ML-KEM-keyGen-FIPS203/prompt.json");
  int count = 0;
  for (simdjson::dom::element group : doc["testGroups"].get_array()) {
    const mlkem::Params* p = paramsNamed(group["parameterSet"].get_string().value());
    ASSERT_NE(p, nullptr);
    for (simdjson::dom::element test : group["tests"].get_array()) {
      int64_t id = test["tcId"].get_int64();
      Bytes d = hex(test["d"].get_string().value()), z = hex(test["z"].get_string().value());
      mlkem::KeyPair kp = mlkem::keyGenInternal(*p, d, z);
      EXPECT_EQ(kp.ek, expected[id]["ek"]) << "tcId " << id;
      EXPECT_EQ(kp.dk, expected[id]["dk"]) << "tcId " << id;
      count++;
    }
  }
  EXPECT_EQ(count, 75);
}

TEST(MLKEM, EncapsAndDecapsMatchEveryACVPVector) {
  simdjson::dom::parser expParser, parser;
  Expected expected = loadExpected(expParser, kDir + "ML-KEM-encapDecap-FIPS203/expectedResults.json");
  simdjson::dom::element doc = parser.load(kDir + "ML-KEM-encapDecap-FIPS203/prompt.json");
  int encapsCount = 0, decapsCount = 0;
  for (simdjson::dom::element group : doc["testGroups"].get_array()) {
    const mlkem::Params* p = paramsNamed(group["parameterSet"].get_string().value());
    ASSERT_NE(p, nullptr);
    std::string_view function = group["function"].get_string().value();
    for (simdjson::dom::element test : group["tests"].get_array()) {
      int64_t id = test["tcId"].get_int64();
      if (function == "encapsulation") {
        auto r = mlkem::encapsInternal(*p, hex(test["ek"].get_string().value()), hex(test["m"].get_string().value()));
        ASSERT_TRUE(r.ok()) << *r.error;
        EXPECT_EQ(r.value.ciphertext, expected[id]["c"]) << "tcId " << id;
        EXPECT_EQ(r.value.secret, expected[id]["k"]) << "tcId " << id;
        encapsCount++;
      } else {
        ASSERT_EQ(function, "decapsulation");
        Bytes dk = hex(group["dk"].get_string().value());
        auto r = mlkem::decaps(*p, dk, hex(test["c"].get_string().value()));
        ASSERT_TRUE(r.ok()) << *r.error;
        EXPECT_EQ(r.value, expected[id]["k"]) << "tcId " << id;
        decapsCount++;
      }
    }
  }
  EXPECT_EQ(encapsCount, 75);
  EXPECT_EQ(decapsCount, 30);
}

TEST(MLKEM, RandomRoundTripAndImplicitRejection) {
  for (const mlkem::Params* p : {&mlkem::kMLKEM768, &mlkem::kMLKEM1024}) {
    auto kp = mlkem::keyGen(*p);
    ASSERT_TRUE(kp.ok());
    auto enc = mlkem::encaps(*p, kp.value.ek);
    ASSERT_TRUE(enc.ok());
    EXPECT_EQ(enc.value.ciphertext.size(), p->ctSize());
    auto dec = mlkem::decaps(*p, kp.value.dk, enc.value.ciphertext);
    ASSERT_TRUE(dec.ok());
    EXPECT_EQ(dec.value, enc.value.secret);

    Bytes tampered = enc.value.ciphertext;
    tampered[5] ^= 1;
    auto rej = mlkem::decaps(*p, kp.value.dk, tampered);
    ASSERT_TRUE(rej.ok());
    EXPECT_NE(rej.value, enc.value.secret);
    EXPECT_EQ(rej.value, mlkem::decaps(*p, kp.value.dk, tampered).value);  // deterministic
  }
}

TEST(MLKEM, RejectsMalformedInput) {
  const auto& p = mlkem::kMLKEM768;
  auto kp = mlkem::keyGen(p);
  ASSERT_TRUE(kp.ok());
  Bytes m(32, 7);

  Bytes shortKey(kp.value.ek.begin(), kp.value.ek.end() - 1);
  EXPECT_FALSE(mlkem::encapsInternal(p, shortKey, m).ok());
  Bytes unreduced = kp.value.ek;
  unreduced[0] = 0xFF;
  unreduced[1] |= 0x0F;  // first coefficient 4095 >= q
  EXPECT_FALSE(mlkem::encapsInternal(p, unreduced, m).ok());

  auto enc = mlkem::encaps(p, kp.value.ek);
  ASSERT_TRUE(enc.ok());
  Bytes shortCt(enc.value.ciphertext.begin(), enc.value.ciphertext.end() - 1);
  EXPECT_FALSE(mlkem::decaps(p, kp.value.dk, shortCt).ok());
  Bytes badDk = kp.value.dk;
  badDk[384 * 3 + 10] ^= 1;  // inside the embedded encapsulation key: hash check fails
  EXPECT_FALSE(mlkem::decaps(p, badDk, enc.value.ciphertext).ok());
}

TEST(MLKEM, RoundingMatchesExactArithmetic) {
  for (int d : {1, 4, 5, 10, 11})
    for (uint32_t x = 0; x < 3329; x++) {
      uint32_t exact = ((x << d) * 2 + 3329) / (2 * 3329) % (1u << d);  // round(2^d x / q) mod 2^d
      ASSERT_EQ(mlkem::compress(uint16_t(x), d), exact) << "d=" << d << " x=" << x;
    }
  for (int d : {1, 4, 5, 10, 11})
    for (uint32_t y = 0; y < (1u << d); y++) {
      uint32_t exact = (y * 3329 * 2 + (1u << d)) / (2u << d);  // round(q y / 2^d)
      ASSERT_EQ(mlkem::decompress(uint16_t(y), d), exact) << "d=" << d << " y=" << y;
    }
}

}  // namespace
