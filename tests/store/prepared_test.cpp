#include "store/prepared.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "store/rootdata.h"
#include "store/store_fixture.h"
#include "support/certgen.h"

using namespace tessaro;

namespace {

// Everything a store shows to its readers, with the entry that each key of
// the decoded indexes finds.
void expectSameStore(const Store& decoded, const Store& prepared) {
  SCOPED_TRACE(decoded.Family + " " + decoded.Version);
  EXPECT_EQ(prepared.Family, decoded.Family);
  EXPECT_EQ(prepared.Version, decoded.Version);
  EXPECT_EQ(prepared.Label, decoded.Label);
  EXPECT_EQ(prepared.Note, decoded.Note);
  EXPECT_EQ(prepared.order, decoded.order);
  EXPECT_EQ(prepared.dataVersion, decoded.dataVersion);
  EXPECT_TRUE(prepared.Roots.empty()) << "an image's entries are read where they lie";
  ASSERT_EQ(prepared.rootCount(), decoded.rootCount());
  for (size_t i = 0; i < decoded.rootCount(); i++) {
    const StoreRoot a = decoded.root(i), b = prepared.root(i);
    EXPECT_EQ(std::tie(a.Name, a.SHA256, a.Serial, a.Status, a.EKU, a.Expires, a.DistrustAfter),
              std::tie(b.Name, b.SHA256, b.Serial, b.Status, b.EKU, b.Expires, b.DistrustAfter))
        << "entry " << i;
  }
  for (const auto& [fp, i] : decoded.byFP) EXPECT_EQ(prepared.fingerprintEntry(fp), i) << fp;
  for (const auto& [key, i] : decoded.bySer) EXPECT_EQ(prepared.serialEntry(key), i) << key;
  EXPECT_EQ(prepared.fingerprintEntry(std::string(64, 'F')), decoded.fingerprintEntry(std::string(64, 'F')));
  EXPECT_EQ(prepared.serialEntry("-0"), std::nullopt);
}

// The stores of an image, each with its own index.
std::vector<Store> storesOf(const prepared::Image& im) { return im.stores(); }

}  // namespace

// The embedded image says what decoding the embedded files says: every store,
// entry and index key, every pool block and the files carried as they are.
TEST(PreparedImage, EmbeddedImageMatchesTheEmbeddedFiles) {
  DataFiles files = embeddedFiles().first;
  auto im = prepared::Image::open(prepared::embeddedImage());
  ASSERT_TRUE(im);
  std::vector<Store> prepared = storesOf(*im);
  std::vector<Store> decoded = prepared::decodeStores(files);
  ASSERT_FALSE(decoded.empty());
  ASSERT_EQ(prepared.size(), decoded.size());
  for (size_t i = 0; i < decoded.size(); i++) expectSameStore(decoded[i], prepared[i]);

  std::vector<Cert> filePool = RootData::fromFiles(files).pool().all();
  RootData embedded = RootData::embedded();
  const RootPool& pool = embedded.pool();
  ASSERT_EQ(pool.all().size(), filePool.size());
  for (size_t i = 0; i < filePool.size(); i++) {
    const Cert& c = pool.all()[i];
    ASSERT_EQ(c->der(), filePool[i]->der()) << i;
    auto rec = pool.record(c->fingerprint());
    ASSERT_TRUE(rec) << i;
    EXPECT_TRUE(std::equal(rec->subject.begin(), rec->subject.end(), c->subject().begin(), c->subject().end()));
    EXPECT_TRUE(std::equal(rec->spki.begin(), rec->spki.end(), c->spki().begin(), c->spki().end()));
    EXPECT_EQ(pool.certificate(c->fingerprint()).get(), c.get());
  }
  for (const auto& [name, content] : files) {
    if (name == "VERSION" || name == "clients.json") {
      EXPECT_EQ(im->file(name), content) << name;
    }
  }
  EXPECT_FALSE(im->file("stores/linux/current.json"));
}

// The rules of loading hold the same through an image: display order, left
// out files, null strings, later entries replacing earlier ones in the
// indexes, serial keys, lower-case fingerprints, and entryFor's answers.
TEST(PreparedImage, LoadsAsTheFilesLoad) {
  testcert::CertSpec want;
  want.subject = {{"CN", "Example Root"}, {"O", "Example"}, {"C", "US"}};
  want.serialHex = "0A1B";
  want.ca = true;
  Cert root = testcert::issue(want);
  Cert other = testcert::makeCA("Other Root").cert;
  std::string lower = root->fingerprint();
  for (auto& ch : lower) ch = (char)tolower(ch);
  using fixture::Entry;
  DataFiles files = {
      {"VERSION", "2030-01-01\n"},
      {"clients.json", "[]"},
      {"os-roots.pem", testcert::pemAll({root, other})},
      {"stores/apple/ios8.json", fixture::storeJSON("apple", {Entry{root}})},
      {"stores/apple/osx-mavericks.json", fixture::storeJSON("apple", {Entry{other, "blocked"}})},
      {"stores/apple/ios7.json", "{\"os\": \"apple\", \"version\": \"7\", \"roots\": null}"},
      {"stores/android/android-9.json", "{\"os\": \"android\", \"roots\": ["},
      {"stores/routeros-7.21.json",
       "{\"os\": \"routeros\", \"roots\": [{\"name\": \"Example Root\", \"serial\": \"000a1b\", \"status\": "
       "\"trusted\"}, {\"name\": null, \"sha256\": \"" +
           lower + "\", \"serial\": \"-00\", \"status\": \"always-ask\", \"eku\": null}]}"},
      {"stores/windows/current.json",
       fixture::storeJSON("windows", {Entry{root, "trusted", "Server Authentication", "2020-01-01"},
                                      Entry{root, "blocked", "", "", false, "Example Root", "A1B"}})},
  };
  auto bytes = std::make_shared<const std::string>(prepared::build(files));
  ASSERT_TRUE(prepared::Image::open(*bytes));
  RootData imageData = RootData::fromImage(bytes);
  const std::vector<Store>& viaImage = imageData.stores();
  RootData fileData = fixture::rootData({}, {}, {files.begin(), files.end()});
  const std::vector<Store>& viaFiles = fileData.stores();
  ASSERT_EQ(viaImage.size(), viaFiles.size());
  ASSERT_EQ(viaFiles.size(), 5u);
  for (size_t i = 0; i < viaFiles.size(); i++) {
    const Store& image = viaImage[i];
    expectSameStore(viaFiles[i], image);
    for (const Cert& c : {root, other}) {
      std::optional<StoreRoot> a = viaFiles[i].entryFor(*c), b = image.entryFor(*c);
      ASSERT_EQ(a.has_value(), b.has_value()) << viaFiles[i].Version;
      if (a) {
        EXPECT_EQ(std::tie(a->Name, a->SHA256, a->Serial, a->Status, a->EKU, a->Expires, a->DistrustAfter),
                  std::tie(b->Name, b->SHA256, b->Serial, b->Status, b->EKU, b->Expires, b->DistrustAfter))
            << viaFiles[i].Version;
      }
    }
  }
}

TEST(PreparedImage, PoolLookupsKeepPoolOrder) {
  auto a = testcert::makeCA("Same Name");
  auto b = testcert::makeCA("Same Name");  // another key under the same subject
  auto c = testcert::makeCA("Third");
  std::string pool = testcert::pem(a.cert) + "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydA==\n-----END CERTIFICATE-----\n" +
                     testcert::pem(c.cert) + testcert::pem(b.cert);
  RootData data = RootData::fromImage(std::make_shared<const std::string>(prepared::build({{"os-roots.pem", pool}})));
  const RootPool& roots = data.pool();
  const std::vector<Cert>& same = roots.issuers(a.cert->subject());
  ASSERT_EQ(same.size(), 2u);
  EXPECT_EQ(same[0]->fingerprint(), a.cert->fingerprint());
  EXPECT_EQ(same[1]->fingerprint(), b.cert->fingerprint());
  std::vector<Cert> named = roots.named("Same Name");
  ASSERT_EQ(named.size(), 2u);
  EXPECT_EQ(named[0].get(), same[0].get());
  EXPECT_EQ(named[1].get(), same[1].get());
  ASSERT_EQ(roots.all().size(), 3u);  // the block that is no certificate is skipped
  EXPECT_EQ(roots.all()[1]->fingerprint(), c.cert->fingerprint());
  EXPECT_FALSE(roots.record(std::string(64, '0')));
  EXPECT_EQ(roots.certificate(std::string(64, '0')), nullptr);
}

// A prepared form read from the cache folder is input like any file: cut or
// changed bytes are refused or read within bounds, never past them.
TEST(PreparedImage, DamagedImagesAreRefusedOrReadWithinBounds) {
  Cert root = testcert::makeCA("Damaged Root").cert;
  DataFiles files = {{"os-roots.pem", testcert::pem(root)},
                     {"clients.json", "[]"},
                     {"stores/linux/current.json", fixture::storeJSON("linux", {fixture::Entry{root}})}};
  const std::string good = prepared::build(files, "source");
  ASSERT_TRUE(prepared::Image::open(good));
  EXPECT_EQ(prepared::Image::open(good)->source(), "source");
  for (size_t n = 0; n < good.size(); n += 7) EXPECT_FALSE(prepared::Image::open(good.substr(0, n))) << n;
  EXPECT_FALSE(prepared::Image::open(good + "x"));

  std::mt19937 rng(16);
  size_t opened = 0;
  for (int round = 0; round < 3000; round++) {
    std::string bad = good;
    size_t at = rng() % std::min<size_t>(bad.size(), 2048);  // the header and tables, where offsets live
    bad[at] = (char)(rng() & 0xff);
    auto im = prepared::Image::open(bad);
    if (!im) continue;
    opened++;
    for (auto& s : storesOf(*im)) s.entryFor(*root);
    for (size_t i = 0; i < im->poolSize(); i++) {
      prepared::PoolEntry e = im->pool(i);
      im->withSubject(e.subject);
      im->withName(e.name);
      im->withFingerprint(e.fingerprint);
      Certificate::parse(e.der);
    }
    im->file("clients.json");
  }
  EXPECT_GT(opened, 0u);  // changes that keep every offset in bounds are read
}
