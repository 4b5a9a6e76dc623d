#include "json/writer.h"

#include <gtest/gtest.h>

#include "record/record.h"

using namespace tessaro;
using json::Value;

TEST(JsonWriter, Escaping) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a&b <c> \"q\" \\", "\"a\\u0026b \\u003cc\\u003e \\\"q\\\" \\\\\""},
      {"line\nfeed\ttab\r\x01", "\"line\\nfeed\\ttab\\r\\u0001\""},
      {"sep\xE2\x80\xA8para\xE2\x80\xA9", "\"sep\\u2028para\\u2029\""},
      {"bad\xFF\xC3", "\"bad\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"overlong\xC0\xAF", "\"overlong\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"ok \xC3\xA8 \xE2\x86\x92 \xF0\x9F\x94\x92", "\"ok \xC3\xA8 \xE2\x86\x92 \xF0\x9F\x94\x92\""},
      {"\x7F", "\"\x7F\""},
  };
  for (auto& k : cases) EXPECT_EQ(json::quote(k.in), k.out) << k.in;
}

TEST(JsonWriter, LayoutNullEmptyAndSortedCounts) {
  Value v = Value::object();
  v.set("list", Value::strings({"a", "b"}))
      .set("nil", Value::strings({}))
      .set("empty", Value::array())
      .set("obj", Value::object())
      .set("counts", Value::counts({{"b", 2}, {"a", 1}, {"B", 3}}))
      .set("n", Value::integer(-5))
      .setOmitEmpty("gone", "");
  EXPECT_EQ(v.dump(),
            "{\n"
            "  \"list\": [\n    \"a\",\n    \"b\"\n  ],\n"
            "  \"nil\": null,\n"
            "  \"empty\": [],\n"
            "  \"obj\": {},\n"
            "  \"counts\": {\n    \"B\": 3,\n    \"a\": 1,\n    \"b\": 2\n  },\n"
            "  \"n\": -5\n"
            "}");
}

TEST(RecordJson, OmissionRules) {
  Analysis a;
  a.Version = "0.1.2";
  a.Source = "file";
  a.Leaf.Name = "x";
  CTCert named, unnamed, empty;
  named.Names = std::vector<std::string>{"a.test"};
  empty.Names = std::vector<std::string>{};
  named.Revoked = true;
  std::string j = recordJSON(a);
  for (std::string absent : {"\"server\"", "\"aia\"", "\"chains\"", "\"caa\"", "\"caa_error\"", "\"key_matches\"",
                             "\"fix_written\"", "\"certificate_transparency\"", "\"note\"", "\"san\"",
                             "\"self_signed\""})
    EXPECT_EQ(j.find(absent), std::string::npos) << absent;
  EXPECT_NE(j.find("\"served_chain\": null"), std::string::npos);
  EXPECT_NE(j.find("\"chain_incomplete\": false"), std::string::npos);

  a.KeyMatch = false;
  a.Server = Served{};
  a.CT = CTReport{};
  a.CT->Certs = {named, unnamed, empty};
  j = recordJSON(a);
  EXPECT_NE(j.find("\"key_matches\": false"), std::string::npos);
  EXPECT_NE(j.find("\"post_quantum\": null"), std::string::npos);
  EXPECT_NE(j.find("\"tls_versions\": null"), std::string::npos);
  EXPECT_EQ(j.find("\"alpn\""), std::string::npos);
  EXPECT_NE(j.find("\"issuers\": {}"), std::string::npos);
  EXPECT_NE(j.find("\"revoked\": true"), std::string::npos);
  EXPECT_EQ(j.find("\"revoked\": false"), std::string::npos);
  EXPECT_NE(j.find("\"names\": null"), std::string::npos);
  EXPECT_NE(j.find("\"names\": []"), std::string::npos);
  EXPECT_NE(j.find("\"names\": [\n          \"a.test\""), std::string::npos) << j;
}
