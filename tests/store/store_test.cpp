#include "store/store.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "store/prepared.h"
#include "store/rootdata.h"
#include "store/store_fixture.h"
#include "support/certgen.h"

using namespace tessaro;

namespace {

std::vector<std::string> labels(const RootData& data) {
  std::vector<std::string> out;
  for (auto& s : data.stores()) out.push_back(s.Label);
  return out;
}

}  // namespace

TEST(StoreLabel, LabelsAndSortNumbers) {
  struct Case {
    std::string family, version, label;
    std::vector<int64_t> order;
  } cases[] = {
      {"apple", "ios7", "iOS 7", {7}},
      {"apple", "osx-mavericks", "OS X 10.9", {7, 0, 1}},
      {"apple", "macos-high-sierra", "macOS 10.13", {11, 0, 1}},
      {"apple", "ios12.1.3-macos10.14.3", "iOS 12.1.3 / macOS 10.14.3", {12, 1, 3}},
      {"apple", "ios26-macos26", "iOS 26 / macOS 26", {26}},
      {"android", "android-7.1.1", "Android 7.1.1", {7, 1, 1}},
      {"android", "android-17", "Android 17", {17}},
      {"linux", "current", "Mozilla's list", {INT64_MAX}},
      {"linux", "debian-11", "Debian 11", {11}},
      {"linux", "debian-13", "Debian 13", {13}},
      {"linux", "fedora-41", "Linux fedora-41", {41}},
      {"windows", "current", "Windows", {}},
      {"routeros", "7.21", "RouterOS 7.21", {7, 21}},
      {"routeros", "7.20.0", "RouterOS 7.20", {7, 20}},
      {"bsd", "14", "bsd 14", {}},
  };
  for (auto& c : cases) {
    auto [label, order] = storeLabel(c.family, c.version);
    EXPECT_EQ(label, c.label) << c.version;
    EXPECT_EQ(order, c.order) << c.version;
  }
  EXPECT_EQ(storeLabel("linux", "current", "NSS 3.125, builtins 2.88").first,
            "Mozilla's list (NSS 3.125, builtins 2.88)");
  EXPECT_EQ(nums("ios12.1.3-macos10.14.3"), (std::vector<int64_t>{12, 1, 3, 10, 14, 3}));
  EXPECT_TRUE(nums("current").empty());
  EXPECT_EQ(familyRank("routeros"), 4);
  EXPECT_EQ(familyRank("solaris"), 0);
}

TEST(LoadStores, DisplayOrderVersionsAndInvalidFilesLeftOut) {
  using fixture::StoreFile;
  std::vector<StoreFile> files = {
      {"stores/routeros-7.21.json", "routeros", {}},
      {"stores/routeros-7.19.json", "routeros", {}},
      {"stores/linux/current.json", "linux", {}},
      {"stores/linux/debian-13.json", "linux", {}},
      {"stores/linux/debian-9.json", "linux", {}},
      {"stores/windows/current.json", "windows", {}},
      {"stores/apple/ios8.json", "apple", {}},
      {"stores/apple/osx-mavericks.json", "apple", {}},
      {"stores/apple/ios7.json", "apple", {}},
      {"stores/apple/ios12.1.3-macos10.14.3.json", "apple", {}},
      {"stores/apple/ios12-macos10.14.json", "apple", {}},
      {"stores/android/android-10.json", "android", {}},
      {"stores/android/android-7.1.1.json", "android", {}},
      {"stores/android/android-7.0.json", "android", {}},
  };
  RootData data =
      fixture::rootData(files, {},
                        {{"stores/android/android-9.json", "{\"os\": \"android\", \"roots\": ["},  // truncated
                         {"stores/android/android-8.0.json", "{\"os\": 8, \"roots\": []}"},        // wrong type
                         {"stores/apple/ios9.json", "[1, 2]"},                                     // not an object
                         {"stores/apple/ios10.json", "{\"os\": \"apple\", \"roots\": [{\"name\": 5}]}"},
                         {"stores/notes.txt", "{\"os\": \"apple\"}"}});
  EXPECT_EQ(labels(data),
            (std::vector<std::string>{"Android 7.0", "Android 7.1.1", "Android 10", "iOS 7", "OS X 10.9", "iOS 8",
                                      "iOS 12 / macOS 10.14", "iOS 12.1.3 / macOS 10.14.3", "Windows",
                                      "Debian 9", "Debian 13", "Mozilla's list", "RouterOS 7.19", "RouterOS 7.21"}));
  EXPECT_EQ(fixture::store(data, "7.21").Label, "RouterOS 7.21");
  EXPECT_EQ(fixture::store(data, "current").Family, "windows");
  EXPECT_TRUE(data.pool().all().empty());
}

// The list's edition as its file states it, in the note or the source.
TEST(LoadStores, CurrentListLabelNamesItsEdition) {
  struct Case {
    std::string note, source, label;
  } cases[] = {
      {"Mozilla's list (nssckbi 2.88)", "certdata.txt at tag NSS_3_125_RTM (commit 1a2b)",
       "Mozilla's list (NSS 3.125, builtins 2.88)"},
      {"", "tag NSS_3_98_1_RTM, builtins version 2.66", "Mozilla's list (NSS 3.98.1, builtins 2.66)"},
      {"nssckbi 2.70", "", "Mozilla's list (builtins 2.70)"},
      {"a list", "no tag", "Mozilla's list"},
  };
  for (const auto& c : cases) {
    std::string json = "{\"os\": \"linux\", \"note\": \"" + c.note + "\", \"source\": \"" + c.source +
                       "\", \"roots\": []}";
    RootData data = fixture::rootData({}, {}, {{"stores/linux/current.json", json}});
    ASSERT_EQ(data.stores().size(), 1u);
    EXPECT_EQ(data.stores()[0].Label, c.label) << c.note << " / " << c.source;
  }
}

TEST(LoadStores, NullStringsAndNullRootsAreEmpty) {
  RootData data =
      fixture::rootData({}, {},
                        {{"stores/x/a.json", "{\"os\": null, \"note\": null, \"roots\": null, \"extra\": {\"k\": 1}}"},
                         {"stores/x/b.json",
                          "{\"os\": \"apple\", \"roots\": [{\"name\": null, \"sha256\": null, \"serial\": \"01\"}]}"}});
  ASSERT_EQ(data.stores().size(), 2u);
  EXPECT_EQ(data.stores()[0].Family, "");
  EXPECT_EQ(data.stores()[0].rootCount(), 0u);
  ASSERT_EQ(data.stores()[1].rootCount(), 1u);
  EXPECT_EQ(data.stores()[1].root(0).Serial, "01");
}

TEST(EntryFor, FingerprintAndSerialWithNameInSubject) {
  testcert::CertSpec want;
  want.subject = {{"CN", "Example Root"}, {"O", "Example"}, {"C", "US"}};
  want.serialHex = "0A1B";
  want.ca = true;
  Cert root = testcert::issue(want);
  ASSERT_EQ(root->subjectString(), "CN=Example Root,O=Example,C=US");

  using fixture::Entry;
  std::vector<fixture::StoreFile> files = {
      {"stores/a/byserial.json", "x", {Entry{root, "trusted", "", "", false, "Example Root", "0A1B"}}},
      {"stores/a/subjectpart.json", "x", {Entry{root, "trusted", "", "", false, "O=Example", "000a1b"}}},
      {"stores/a/nameabsent.json", "x", {Entry{root, "trusted", "", "", false, "Other Root", "A1B"}}},
      {"stores/a/noname.json", "x", {Entry{root, "trusted", "", "", false, "", "A1B"}}},
      {"stores/a/badserial.json", "x", {Entry{root, "trusted", "", "", false, "Example Root", "0xA1B"}}},
      {"stores/a/fponly.json", "x", {Entry{root, "blocked", "", "", true, "Unrelated", "FF"}}},
      {"stores/a/dupserial.json",
       "x",
       {Entry{root, "trusted", "", "", false, "Example Root", "A1B"},
        Entry{root, "blocked", "", "", false, "Nothing Like It", "0A1B"}}},
  };
  RootData data = fixture::rootData(files, {root});
  struct Case {
    std::string store;
    bool found;
    std::string status;
  } cases[] = {{"byserial", true, "trusted"}, {"subjectpart", true, "trusted"}, {"nameabsent", false, ""},
               {"noname", false, ""},         {"badserial", false, ""},         {"fponly", true, "blocked"},
               {"dupserial", false, ""}};
  for (auto& c : cases) {
    std::optional<StoreRoot> e = fixture::store(data, c.store).entryFor(*root);
    EXPECT_EQ(e.has_value(), c.found) << c.store;
    if (e && c.found) {
      EXPECT_EQ(e->Status, c.status) << c.store;
    }
  }
  // Lower-case fingerprints in a file are indexed in upper case.
  std::string lower = root->fingerprint();
  for (auto& ch : lower) ch = (char)tolower(ch);
  data = fixture::rootData({}, {},
                           {{"stores/a/lower.json", "{\"os\": \"x\", \"roots\": [{\"name\": \"n\", \"sha256\": \"" +
                                                        lower + "\", \"status\": \"trusted\"}]}"}});
  EXPECT_TRUE(fixture::store(data, "lower").entryFor(*root).has_value());
}

TEST(EntryFor, AnchorsByKeyNotBySerial) {
  auto key = testcert::ecKey();
  auto rootSpec = [&](const std::string& serial, testcert::Key k) {
    testcert::CertSpec s;
    s.subject = {{"CN", "Example Root"}, {"O", "Example"}};
    s.serialHex = serial;
    s.key = k;
    s.ca = true;
    return s;
  };
  Cert root = testcert::issue(rootSpec("0A1B", key));
  Cert reissued = testcert::issue(rootSpec("0C0D", key));
  Cert forged = testcert::issue(rootSpec("0A1B", testcert::ecKey()));  // the root's serial and subject, its own key
  testcert::Issuer other = testcert::makeCA("Other CA");
  Cert crossSigned = testcert::issue(rootSpec("0E0F", key), &other);
  Cert notInPool = testcert::issue(rootSpec("0A1B", testcert::ecKey()));

  using fixture::Entry;
  RootData data = fixture::rootData({{"stores/a/fp.json", "x", {Entry{root}}},
                                     {"stores/a/serial.json", "x", {Entry{root, "trusted", "", "", false}}},
                                     {"stores/a/unpooled.json", "x", {Entry{notInPool, "trusted", "", "", false}}}},
                                    {root});
  struct Case {
    const char* what;
    std::string store;
    Cert cert;
    bool found;
  } cases[] = {
      {"the root", "fp", root, true},
      {"re-issued with the same subject and key", "fp", reissued, true},
      {"cross-signed copy", "fp", crossSigned, true},
      {"copied serial and subject, another key", "fp", forged, false},
      {"entry without fingerprint: the pool certificate of that serial", "serial", root, true},
      {"entry without fingerprint: same serial and subject, another key", "serial", forged, false},
      {"entry without fingerprint: serial and name only, other serial", "serial", reissued, false},
      {"entry without fingerprint and without a pool certificate", "unpooled", notInPool, false},
  };
  for (auto& c : cases) EXPECT_EQ(fixture::store(data, c.store).entryFor(*c.cert).has_value(), c.found) << c.what;
}

TEST(RootPool, EveryBlockTypeParsedInFileOrderAndLookupBySubject) {
  auto a = testcert::makeCA("Pool A");
  auto b = testcert::makeCA("Pool B");
  std::string pemB = testcert::pem(b.cert);
  std::string other = pemB;
  for (std::string from : {"BEGIN CERTIFICATE", "END CERTIFICATE"}) {
    std::string to = from.substr(0, 4) == "BEGI" ? "BEGIN TRUSTED CERTIFICATE" : "END TRUSTED CERTIFICATE";
    other.replace(other.find(from), from.size(), to);
  }
  std::string poolText = "# header line\n" + testcert::pem(a.cert) +
                         "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n" +
                         "# comment\n" + other;
  tessaro::DataFiles files;
  files["os-roots.pem"] = poolText;
  RootData data = RootData::fromFiles(files);
  const RootPool& pool = data.pool();
  const Cert& firstB = pool.issuers(b.cert->subject()).at(0);  // before the whole pool is parsed
  ASSERT_EQ(pool.all().size(), 2u);
  EXPECT_EQ(pool.all()[0]->fingerprint(), a.cert->fingerprint());
  EXPECT_EQ(pool.all()[1]->fingerprint(), b.cert->fingerprint());
  EXPECT_EQ(firstB.get(), pool.all()[1].get());  // one shared certificate, not a copy
  EXPECT_TRUE(pool.issuers(testcert::makeCA("Absent").cert->subject()).empty());
}

TEST(LoadStores, EachDataSetItsOwnRootData) {
  RootData first = fixture::rootData({{"stores/a/one.json", "x", {}}}, {});
  EXPECT_EQ(first.stores().size(), 1u);
  RootData second = RootData::fromFiles({{"stores/a/one.json", "{}"}, {"stores/a/two.json", "{}"}});
  EXPECT_EQ(first.stores().size(), 1u);
  EXPECT_EQ(second.stores().size(), 2u);
}

// Batch runs share one RootData between threads: first uses at the same time
// make one set of stores and one copy of each pool certificate.
TEST(RootData, SharedByThreadsFromTheFirstUse) {
  auto root = testcert::makeCA("Shared Root");
  RootData data = fixture::rootData({{"stores/linux/current.json", "linux", {fixture::Entry{root.cert}}}}, {root.cert});
  constexpr int kThreads = 8;
  std::vector<const Store*> stores(kThreads);
  std::vector<const Certificate*> certs(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; i++)
    threads.emplace_back([&, i] {
      stores[i] = &data.stores().at(0);
      certs[i] = data.pool().issuers(root.cert->subject()).at(0).get();
    });
  for (auto& t : threads) t.join();
  for (int i = 1; i < kThreads; i++) {
    EXPECT_EQ(stores[i], stores[0]) << i;
    EXPECT_EQ(certs[i], certs[0]) << i;
  }
  EXPECT_EQ(data.pool().all().at(0).get(), certs[0]);
}

// A store copied out of root data that is gone still reads its image's
// index, and still finds a re-issued root by subject and key in the pool.
TEST(RootData, AStoreKeepsWhatItReads) {
  auto key = testcert::ecKey();
  auto rootSpec = [&](const std::string& serial) {
    testcert::CertSpec s;
    s.subject = {{"CN", "Kept Root"}};
    s.serialHex = serial;
    s.key = key;
    s.ca = true;
    return s;
  };
  Cert root = testcert::issue(rootSpec("01")), reissued = testcert::issue(rootSpec("02"));
  DataFiles files = {{"os-roots.pem", testcert::pem(root)},
                     {"stores/linux/current.json", fixture::storeJSON("linux", {fixture::Entry{root}})}};
  Store kept = RootData::fromImage(std::make_shared<const std::string>(prepared::build(files))).stores().at(0);
  ASSERT_TRUE(kept.index);
  EXPECT_TRUE(kept.entryFor(*root).has_value());
  EXPECT_TRUE(kept.entryFor(*reissued).has_value());
}
