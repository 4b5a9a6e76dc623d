// The client table: decoding clients.json (nulls and damaged values stay
// unknown) and finding the row of each store.
#include "store/clients.h"

#include <gtest/gtest.h>

#include "store/rootdata.h"
#include "store/store_fixture.h"

using namespace tessaro;
using Strings = std::vector<std::string>;

TEST(Clients, DecodesRowsAndKeepsNullsUnknown) {
  auto rows = decodeClients(R"js({"note": "x", "clients": [
    {"family": "android", "version": "7.0", "min_tls": "TLSv1.0", "max_tls": "TLSv1.2", "tls13_default": false,
     "suites_tls12": ["TLS_A", "TLS_B"], "suites_tls13": [], "groups": ["secp256r1"], "ffdhe": true,
     "sigalgs": ["rsa_pkcs1_sha256"], "notes": "n", "sources": [{"what": "min_tls, max_tls", "doc": "d"}]},
    {"family": "apple", "version": "ios26-macos26", "min_tls": null, "max_tls": "TLSv1.3", "tls13_default": true,
     "suites_tls12": null, "groups": ["X25519MLKEM768"],
     "sources": [{"what": "tls13_default, max_tls"}, {"what": "groups (partial)"},
                 {"what": "min_tls (SSL3 client Enabled), sigalgs"}]},
    {"family": "windows", "version": "7", "max_tls": 12, "tls13_default": "no", "suites_tls12": ["TLS_A", 5],
     "groups": {"a": 1}, "ffdhe": null},
    {"family": "routeros"},
    {"version": "1"},
    "not a row"
  ]})js");
  ASSERT_EQ(rows.size(), 3u);
  const ClientRow& a = rows[0];
  EXPECT_EQ(a.Family, "android");
  EXPECT_EQ(a.Version, "7.0");
  EXPECT_EQ(a.MinTLS, "TLSv1.0");
  EXPECT_EQ(a.TLS13Default, false);
  EXPECT_EQ(a.Suites12, (Strings{"TLS_A", "TLS_B"}));
  EXPECT_EQ(a.Suites13, Strings{});
  EXPECT_EQ(a.FFDHE, true);
  EXPECT_TRUE(a.Partial.empty());

  const ClientRow& b = rows[1];
  EXPECT_FALSE(b.MinTLS);
  EXPECT_FALSE(b.Suites12);
  EXPECT_FALSE(b.Suites13) << "a missing key is unknown too";
  EXPECT_FALSE(b.Sigalgs);
  EXPECT_EQ(b.Partial, Strings{"groups"});
  EXPECT_TRUE(b.partial("groups"));
  EXPECT_FALSE(b.partial("min_tls")) << "a remark in parentheses is not a partial mark";

  const ClientRow& w = rows[2];
  EXPECT_FALSE(w.MaxTLS) << "wrong types count as null";
  EXPECT_FALSE(w.TLS13Default);
  EXPECT_FALSE(w.Suites12) << "one bad element spoils the list";
  EXPECT_FALSE(w.Groups);

  EXPECT_TRUE(decodeClients("not json").empty());
  EXPECT_TRUE(decodeClients(R"({"clients": 3})").empty());
}

TEST(Clients, RowOfEachStoreInTheDataSetInForce) {
  std::string clients = R"({"clients": [
    {"family": "android", "version": "7.0", "max_tls": "TLSv1.2"},
    {"family": "routeros", "version": "7.21", "max_tls": "TLSv1.3"},
    {"family": "windows", "version": "current", "max_tls": "TLSv1.3"},
    {"family": "windows", "version": "10", "max_tls": "TLSv1.2"}]})";
  RootData data = fixture::rootData({{"stores/android/android-7.0.json", "android", {}},
                                     {"stores/android/android-9.json", "android", {}},
                                     {"stores/routeros-7.21.json", "routeros", {}},
                                     {"stores/windows/current.json", "windows", {}}},
                                    {}, {{"clients.json", clients}});
  ASSERT_EQ(data.clientRows().size(), 4u);
  auto maxOf = [&](const std::string& version) -> std::string {
    const ClientRow* r = data.clientFor(fixture::store(data, version));
    return r && r->MaxTLS ? *r->MaxTLS : "none";
  };
  EXPECT_EQ(maxOf("android-7.0"), "TLSv1.2") << "file name version without the family prefix";
  EXPECT_EQ(maxOf("android-9"), "none");
  EXPECT_EQ(maxOf("7.21"), "TLSv1.3");
  EXPECT_EQ(maxOf("current"), "TLSv1.3");
  ASSERT_TRUE(data.clientFor("windows", "10"));
  EXPECT_FALSE(data.clientFor("windows", "95"));

  // A data set without clients.json still loads: every row is missing.
  RootData without = fixture::rootData({{"stores/android/android-7.0.json", "android", {}}}, {});
  EXPECT_TRUE(without.clientRows().empty());
  EXPECT_FALSE(without.clientFor(fixture::store(without, "android-7.0")));
}

TEST(Clients, TheShippedTableNamesEveryStore) {
  RootData data = RootData::embedded();
  ASSERT_FALSE(data.clientRows().empty());
  for (const Store& s : data.stores()) EXPECT_TRUE(data.clientFor(s)) << s.Family << " " << s.Version;
}
