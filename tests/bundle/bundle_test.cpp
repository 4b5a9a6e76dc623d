#include "bundle/bundle.h"
#include "bundle/pack.h"
#include "x509/pem.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#include <zlib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "bundle/seal.h"
#include "json/writer.h"
#include "store/prepared.h"
#include "store/rootdata.h"
#include "x509/certificate.h"
#include "support/http_server.h"
#include "support/tool.h"

using namespace std::chrono_literals;
using namespace tessaro;
namespace fs = std::filesystem;

namespace {

// A signing key made for the test; the program only ever sees its public half.
struct SigningKey {
  std::shared_ptr<EVP_PKEY> key;
  std::string publicB64;

  SigningKey() {
    EVP_PKEY* k = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &k);
    EVP_PKEY_CTX_free(ctx);
    key.reset(k, EVP_PKEY_free);
    unsigned char pub[32];
    size_t len = sizeof pub;
    EVP_PKEY_get_raw_public_key(k, pub, &len);
    publicB64 = pem::base64Encode(ByteView(pub, len));
  }
  std::string sign(const std::string& data) const { return signatureText(data, key.get()).value; }
};

std::string gzip(const std::string& content) { return gzipBytes(content).value; }

std::string bundleJSON(const std::string& version, const DataFiles& files) { return bundleDocument(version, files); }

const DataFiles kFiles = {{"os-roots.pem", "-----BEGIN CERTIFICATE-----\nAA==\n-----END CERTIFICATE-----\n"},
                          {"stores/linux/mozilla.json", "{\"family\":\"linux\"}"}};

struct Published {
  std::string bytes, sig;
};

Published publish(const SigningKey& k, const std::string& version, const DataFiles& files = kFiles) {
  Published p;
  p.bytes = gzip(bundleJSON(version, files));
  p.sig = k.sign(p.bytes);
  return p;
}

std::string embeddedVersion() { return embeddedFiles().second; }
std::string newer() { return testtool::dataDate(embeddedVersion(), 1); }
std::string newest() { return testtool::dataDate(embeddedVersion(), 2); }

// HOME, the cache folder and the bundle address of one test, restored afterwards.
class Sandbox {
 public:
  Sandbox() {
    for (const char* v : {"HOME", "XDG_CACHE_HOME", "TESSARO_BUNDLE_URL"}) {
      const char* old = getenv(v);
      saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
    }
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CACHE_HOME", (home.path() + "/.cache").c_str(), 1);
    setenv("TESSARO_BUNDLE_URL", server.url("/tessaro/roots.json.gz").c_str(), 1);
  }
  ~Sandbox() {
    for (auto& [k, v] : saved_) v ? setenv(k.c_str(), v->c_str(), 1) : unsetenv(k.c_str());
  }
  std::string cache(const std::string& f) const { return home.path() + "/.cache/tessaro/" + f; }
  void offer(const Published& p) {
    server.serve("/tessaro/roots.json.gz", {200, p.bytes, {}});
    server.serve("/tessaro/roots.json.gz.sig", {200, p.sig, {}});
  }
  DataSet run(bool offline = false, Duration t = 2s) { return rootDataWith(offline, t, key.publicB64, 0s); }
  size_t bundleRequests() const { return server.count("/tessaro/roots.json.gz"); }
  size_t signatureRequests() const { return server.count("/tessaro/roots.json.gz.sig"); }
  void ageMarker(std::chrono::hours h) {
    struct utimbuf t;
    t.actime = t.modtime = time(nullptr) - std::chrono::seconds(h).count();
    utime(cache("checked").c_str(), &t);
  }

  testtool::TempDir home;
  testhttp::Server server;
  SigningKey key;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace

TEST(VerifyBundle, AcceptsOnlyASoundSignedCompleteBundle) {
  SigningKey k, other;
  Published good = publish(k, testtool::dataDate(0));
  std::string cut = good.bytes.substr(0, good.bytes.size() - 1);
  std::string flipped = good.bytes;
  flipped[flipped.size() / 2] ^= 1;
  std::string noPem = gzip(bundleJSON(testtool::dataDate(0), {{"stores/a.json", "{}"}}));
  std::string emptyPem = gzip(bundleJSON(testtool::dataDate(0), {{"os-roots.pem", ""}}));
  std::string noVersion = gzip(bundleJSON("", kFiles));
  std::string notGzip = "plain text, not gzip";
  std::string notJSON = gzip("{\"version\": ");
  std::string wrongType = gzip("{\"version\":\"2099-01-01\",\"files\":{\"os-roots.pem\":5}}");

  struct Case {
    const char* name;
    std::string bytes, sig;
    std::string error;  // empty: accepted; "*": any decoder text
  } cases[] = {
      {"good", good.bytes, good.sig, ""},
      {"signature with a line end", good.bytes, good.sig + "\n", ""},
      {"signature by another key", good.bytes, other.sign(good.bytes), "bad signature"},
      {"signature not base64", good.bytes, "!!" + good.sig.substr(2), "bad signature"},
      {"signature cut", good.bytes, good.sig.substr(0, 44), "bad signature"},
      {"empty signature", good.bytes, "", "bad signature"},
      {"bundle changed after signing", flipped, good.sig, "bad signature"},
      {"bundle cut after signing", cut, good.sig, "bad signature"},
      {"no os-roots.pem", noPem, k.sign(noPem), "incomplete bundle"},
      {"empty os-roots.pem", emptyPem, k.sign(emptyPem), "incomplete bundle"},
      {"no version", noVersion, k.sign(noVersion), "incomplete bundle"},
      {"signed but not gzip", notGzip, k.sign(notGzip), "gzip: invalid header"},
      {"signed but not JSON", notJSON, k.sign(notJSON), "*"},
      {"signed but wrong types", wrongType, k.sign(wrongType), "*"},
  };
  for (auto& c : cases) {
    auto r = verifyBundleWithKey(c.bytes, c.sig, k.publicB64);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << *r.error;
      EXPECT_EQ(r.value.Version, testtool::dataDate(0));
      EXPECT_EQ(r.value.Files, kFiles) << c.name;
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      if (c.error == "*")
        EXPECT_FALSE(r.error->empty()) << c.name;
      else
        EXPECT_EQ(*r.error, c.error) << c.name;
    }
  }
}

TEST(VerifyBundle, GzipBombIsCutAt64MiBAndRefused) {
  SigningKey k;
  // Valid JSON only when read whole: 80 MiB of content inside one string.
  std::string content = "{\"version\":\"2099-01-01\",\"files\":{\"os-roots.pem\":\"";
  content.append(80u << 20, 'A');
  content += "\"}}";
  std::string bomb = gzip(content);
  ASSERT_LT(bomb.size(), 1u << 20);
  auto r = verifyBundleWithKey(bomb, k.sign(bomb), k.publicB64);
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error->empty());
  EXPECT_EQ(*r.error, verifyBundleWithKey(gzip(content.substr(0, 64u << 20)), k.sign(gzip(content.substr(0, 64u << 20))),
                                          k.publicB64)
                          .error.value_or(""))
      << "the content is read up to the limit and no further";
}

TEST(Gunzip, MembersTruncationAndCap) {
  auto two = gunzip(gzip("hello ") + gzip("world"), 1 << 20);
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(two.value, "hello world");
  std::string z = gzip(std::string(100000, 'x'));
  EXPECT_EQ(*gunzip(z.substr(0, z.size() / 2), 1 << 20).error, "gzip: unexpected EOF");
  std::string badCRC = z;
  badCRC[badCRC.size() - 6] ^= 1;
  EXPECT_EQ(*gunzip(badCRC, 1 << 20).error, "gzip: invalid checksum");
  EXPECT_EQ(*gunzip(z + "junk", 1 << 20).error, "gzip: invalid header");
  auto capped = gunzip(z, 1000);
  ASSERT_TRUE(capped.ok());
  EXPECT_EQ(capped.value, std::string(1000, 'x'));
}

TEST(CacheDir, FollowsTheUserCacheFolder) {
  testtool::TempDir t;
  const char* oldHome = getenv("HOME");
  const char* oldXdg = getenv("XDG_CACHE_HOME");
  std::string savedHome = oldHome ? oldHome : "", savedXdg = oldXdg ? oldXdg : "";
  setenv("HOME", t.path().c_str(), 1);
  setenv("XDG_CACHE_HOME", "/somewhere/cache", 1);
  EXPECT_EQ(cacheDir(), "/somewhere/cache/tessaro");
  setenv("XDG_CACHE_HOME", "relative/cache", 1);
  EXPECT_EQ(cacheDir(), t.path() + "/.cache/tessaro") << "a relative XDG folder is not used";
  unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(cacheDir(), t.path() + "/.cache/tessaro");
  unsetenv("HOME");
  EXPECT_EQ(cacheDir(), (fs::temp_directory_path() / "tessaro").string());
  oldHome ? setenv("HOME", savedHome.c_str(), 1) : unsetenv("HOME");
  oldXdg ? setenv("XDG_CACHE_HOME", savedXdg.c_str(), 1) : unsetenv("XDG_CACHE_HOME");
}

TEST(FetchBytes, UserAgentStatusAndClientErrors) {
  testhttp::Server s;
  s.serve("/b", {200, "body", {}});
  s.serve("/gone", {404, "", {}});
  auto r = fetchBytes(s.url("/b"), 2s);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value, "body");
  EXPECT_EQ(s.log().back().headers["user-agent"], "tessaro/0.1.2");
  EXPECT_EQ(*fetchBytes(s.url("/gone"), 2s).error, "HTTP 404");
  EXPECT_EQ(*fetchBytes("127.0.0.1/x", 2s).error, "Get \"127.0.0.1/x\": unsupported protocol scheme \"\"");
}

TEST(RootData, FirstRunDownloadsThenTheCacheServesWithoutARequest) {
  Sandbox sb;
  Published p = publish(sb.key, newer());
  sb.offer(p);

  DataSet first = sb.run();
  EXPECT_EQ(first.info.Origin, "downloaded");
  EXPECT_EQ(first.info.Version, newer());
  EXPECT_EQ(first.info.Note, "");
  EXPECT_EQ(first.files, kFiles);
  EXPECT_EQ(testtool::readFile(sb.cache("roots.json.gz")), p.bytes);
  EXPECT_EQ(testtool::readFile(sb.cache("roots.json.gz.sig")), p.sig);
  EXPECT_TRUE(fs::exists(sb.cache("checked")));
  EXPECT_EQ(sb.bundleRequests(), 1u);
  EXPECT_EQ(sb.signatureRequests(), 1u);
  EXPECT_EQ(sb.server.log().front().headers["user-agent"], "tessaro/0.1.2");

  DataSet second = sb.run();
  EXPECT_EQ(second.info.Origin, "cache");
  EXPECT_EQ(second.info.Version, newer());
  EXPECT_EQ(second.files, kFiles);
  EXPECT_EQ(sb.server.log().size(), 2u) << "no request within 24 hours";

  // A day later the cached bundle stays in force when the server has nothing newer.
  sb.ageMarker(std::chrono::hours(25));
  DataSet third = sb.run();
  EXPECT_EQ(third.info.Origin, "cache");
  EXPECT_EQ(third.info.Note, "");
  EXPECT_EQ(sb.bundleRequests(), 2u);
}

TEST(RootData, OfflineUsesTheCacheAndAsksNothing) {
  Sandbox sb;
  Published p = publish(sb.key, newer());
  fs::create_directories(sb.cache(""));
  testtool::writeFile(sb.cache("roots.json.gz"), p.bytes);
  testtool::writeFile(sb.cache("roots.json.gz.sig"), p.sig + "\n");
  DataSet d = sb.run(true);
  EXPECT_EQ(d.info.Origin, "cache");
  EXPECT_EQ(d.info.Version, newer());
  EXPECT_TRUE(sb.server.log().empty());
  EXPECT_FALSE(fs::exists(sb.cache("checked")));
}

TEST(RootData, CachedBundleTamperedOrNotNewerIsIgnoredSilently) {
  SigningKey other;
  struct Case {
    const char* name;
    std::function<Published(const SigningKey&)> make;
  } cases[] = {
      {"tampered after download",
       [](const SigningKey& k) {
         Published p = publish(k, newer());
         p.bytes[p.bytes.size() / 2] ^= 1;
         return p;
       }},
      {"signed by another key", [&](const SigningKey&) { return publish(other, newer()); }},
      {"older than the embedded data", [](const SigningKey& k) { return publish(k, "2000-01-01"); }},
      {"signature file missing", [](const SigningKey& k) { return Published{publish(k, newer()).bytes, ""}; }},
      {"version not a date", [](const SigningKey& k) { return publish(k, "zzzz"); }},
      {"dated three days after the clock", [](const SigningKey& k) { return publish(k, testtool::dataDate(3)); }},
  };
  for (auto& c : cases) {
    Sandbox sb;
    Published p = c.make(sb.key);
    fs::create_directories(sb.cache(""));
    testtool::writeFile(sb.cache("roots.json.gz"), p.bytes);
    if (!p.sig.empty()) testtool::writeFile(sb.cache("roots.json.gz.sig"), p.sig);
    DataSet d = sb.run(true);
    EXPECT_EQ(d.info.Origin, "embedded") << c.name;
    EXPECT_EQ(d.info.Version, embeddedVersion()) << c.name;
    EXPECT_EQ(d.info.Note, "") << c.name;
    EXPECT_EQ(d.files, embeddedFiles().first) << c.name;
  }
}

TEST(RootData, FailuresBecomeNotesAndKeepTheDataInForce) {
  struct Case {
    const char* name;
    std::function<void(Sandbox&)> setup;
    std::string note;  // "prefix*": the note starts with prefix
    size_t bundleRequests;
  } cases[] = {
      {"bundle 404", [](Sandbox& sb) { sb.server.serve("/tessaro/roots.json.gz", {404, "", {}}); },
       "update not reached: HTTP 404", 1},
      {"signature 404",
       [](Sandbox& sb) {
         sb.server.serve("/tessaro/roots.json.gz", {200, publish(sb.key, newer()).bytes, {}});
         sb.server.serve("/tessaro/roots.json.gz.sig", {404, "", {}});
       },
       "update signature not reached: HTTP 404", 1},
      {"bundle 429", [](Sandbox& sb) { sb.server.serve("/tessaro/roots.json.gz", {429, "", {}}); },
       "update not reached: HTTP 429", 1},
      {"bundle without os-roots.pem, twice",
       [](Sandbox& sb) { sb.offer(publish(sb.key, newer(), {{"stores/x.json", "{}"}})); },
       "update refused: incomplete bundle", 2},
      {"bad signature, twice",
       [](Sandbox& sb) {
         Published p = publish(sb.key, newer());
         p.sig = SigningKey().sign(p.bytes);
         sb.offer(p);
       },
       "update refused: bad signature", 2},
      {"stalled server",
       [](Sandbox& sb) {
         testhttp::Reply r;
         r.stall = true;
         sb.server.serve("/tessaro/roots.json.gz", r);
       },
       "update not reached: Get \"*", 1},
      {"body cut short",
       [](Sandbox& sb) {
         testhttp::Reply r{200, "short", {}};
         r.declaredLength = 1000;
         sb.server.serve("/tessaro/roots.json.gz", r);
       },
       "update not reached: Get \"*", 1},
      {"address without a scheme",
       [](Sandbox&) { setenv("TESSARO_BUNDLE_URL", "127.0.0.1/roots.json.gz", 1); },
       "update not reached: Get \"127.0.0.1/roots.json.gz\": unsupported protocol scheme \"\"", 0},
  };
  for (auto& c : cases) {
    Sandbox sb;
    c.setup(sb);
    DataSet d = sb.run(false, 300ms);
    EXPECT_EQ(d.info.Origin, "embedded") << c.name;
    EXPECT_EQ(d.info.Version, embeddedVersion()) << c.name;
    if (c.note.back() == '*')
      EXPECT_EQ(d.info.Note.rfind(c.note.substr(0, c.note.size() - 1), 0), 0u) << c.name << ": " << d.info.Note;
    else
      EXPECT_EQ(d.info.Note, c.note) << c.name;
    EXPECT_EQ(sb.bundleRequests(), c.bundleRequests) << c.name;
    EXPECT_TRUE(fs::exists(sb.cache("checked"))) << c.name << ": the marker is written before the download";
    EXPECT_FALSE(fs::exists(sb.cache("roots.json.gz"))) << c.name;

    size_t before = sb.server.log().size();
    DataSet again = sb.run();
    EXPECT_EQ(again.info.Note, "") << c.name << ": a failed attempt also counts for 24 hours";
    EXPECT_EQ(sb.server.log().size(), before) << c.name;
  }
}

TEST(RootData, SecondAttemptCanSucceedAfterARefusal) {
  Sandbox sb;
  Published good = publish(sb.key, newer());
  std::atomic<int> calls{0};
  sb.server.route("/tessaro/roots.json.gz", [&](const testhttp::Request&) {
    std::string body = good.bytes;
    if (calls++ == 0) body[body.size() / 2] ^= 1;  // damaged on the way the first time
    return testhttp::Reply{200, body, {}};
  });
  sb.server.serve("/tessaro/roots.json.gz.sig", {200, good.sig, {}});
  DataSet d = sb.run();
  EXPECT_EQ(d.info.Origin, "downloaded");
  EXPECT_EQ(sb.bundleRequests(), 2u);
  EXPECT_EQ(sb.signatureRequests(), 2u);
  EXPECT_EQ(testtool::readFile(sb.cache("roots.json.gz")), good.bytes);
}

TEST(RootData, DownloadThatIsNotNewerIsNeitherUsedNorStored) {
  // Same version as the cache: the cache stays in force and is not rewritten.
  {
    Sandbox sb;
    Published cached = publish(sb.key, newer());
    fs::create_directories(sb.cache(""));
    testtool::writeFile(sb.cache("roots.json.gz"), cached.bytes);
    testtool::writeFile(sb.cache("roots.json.gz.sig"), cached.sig);
    DataFiles otherFiles = kFiles;
    otherFiles["stores/extra.json"] = "{}";
    sb.offer(publish(sb.key, newer(), otherFiles));
    DataSet d = sb.run();
    EXPECT_EQ(d.info.Origin, "cache");
    EXPECT_EQ(d.files, kFiles);
    EXPECT_EQ(sb.bundleRequests(), 1u);
    EXPECT_EQ(testtool::readFile(sb.cache("roots.json.gz")), cached.bytes);
  }
  // Older than the embedded data.
  {
    Sandbox sb;
    sb.offer(publish(sb.key, "2000-01-01"));
    DataSet d = sb.run();
    EXPECT_EQ(d.info.Origin, "embedded");
    EXPECT_EQ(d.info.Note, "");
    EXPECT_FALSE(fs::exists(sb.cache("roots.json.gz")));
  }
}

TEST(RootData, UnwritableCacheFolderStillDownloads) {
  Sandbox sb;
  // The cache folder's parent is a file: nothing can be created there, even as root.
  testtool::writeFile(sb.home.file("afile"), "x");
  setenv("XDG_CACHE_HOME", sb.home.file("afile").c_str(), 1);
  sb.offer(publish(sb.key, newer()));
  DataSet d = sb.run();
  EXPECT_EQ(d.info.Origin, "downloaded");
  EXPECT_EQ(d.info.Note, "");
  EXPECT_EQ(testtool::readFile(sb.home.file("afile")), "x");
}

// The run's form of the data: the embedded image, or a bundle's prepared form
// made once and kept beside it, bound to the bundle's bytes by their digest.
TEST(RootData, RunsGetTheBundlesPreparedFormMadeOncePerBundle) {
  Sandbox sb;
  auto runPrepared = [&](bool offline) { return rootDataPreparedWith(offline, 2s, sb.key.publicB64, 0s); };
  auto versionsOf = [](const DataSet& d) {
    std::vector<std::string> out;
    RootData data = RootData::fromImage(d.prepared);
    for (const Store& s : data.stores()) out.push_back(s.Version);
    return out;
  };
  const std::string prepared = sb.cache("roots.json.gz.prepared");

  DataSet none = runPrepared(true);
  EXPECT_EQ(none.info.Origin, "embedded");
  EXPECT_EQ(none.info.Version, embeddedVersion());
  EXPECT_FALSE(none.prepared);
  EXPECT_TRUE(none.files.empty());

  // Downloaded: the three files and the prepared form are written.
  DataFiles two = kFiles;
  two["stores/linux/second.json"] = "{}";
  sb.offer(publish(sb.key, newer(), two));
  DataSet downloaded = runPrepared(false);
  EXPECT_EQ(downloaded.info.Origin, "downloaded");
  EXPECT_EQ(downloaded.info.Version, newer());
  EXPECT_TRUE(downloaded.files.empty());
  ASSERT_TRUE(downloaded.prepared);
  EXPECT_EQ(versionsOf(downloaded), (std::vector<std::string>{"mozilla", "second"}));
  EXPECT_EQ(testtool::readFile(prepared), *downloaded.prepared);

  // From the cache: the prepared form is read, not made again.
  struct utimbuf past;
  past.actime = past.modtime = time(nullptr) - 3600;
  utime(prepared.c_str(), &past);
  DataSet cached = runPrepared(true);
  EXPECT_EQ(cached.info.Origin, "cache");
  EXPECT_EQ(cached.info.Version, newer());
  ASSERT_TRUE(cached.prepared);
  EXPECT_EQ(*cached.prepared, *downloaded.prepared);
  struct stat st;
  ASSERT_EQ(stat(prepared.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, past.modtime) << "not rewritten";

  // A prepared form made from other bytes, or damaged, is made again from the bundle.
  Published later = publish(sb.key, newest());
  testtool::writeFile(sb.cache("roots.json.gz"), later.bytes);
  testtool::writeFile(sb.cache("roots.json.gz.sig"), later.sig);
  DataSet remade = runPrepared(true);
  EXPECT_EQ(remade.info.Version, newest());
  ASSERT_TRUE(remade.prepared);
  EXPECT_EQ(versionsOf(remade), std::vector<std::string>{"mozilla"});
  testtool::writeFile(prepared, testtool::readFile(prepared).substr(0, 100));
  DataSet repaired = runPrepared(true);
  EXPECT_EQ(repaired.info.Origin, "cache");
  ASSERT_TRUE(repaired.prepared);
  EXPECT_EQ(*repaired.prepared, *remade.prepared);
  EXPECT_EQ(testtool::readFile(prepared), *remade.prepared);

  // A bundle whose signature fails is not used, whatever prepared form lies beside it.
  testtool::writeFile(sb.cache("roots.json.gz.sig"), publish(Sandbox().key, newest()).sig);
  DataSet refused = runPrepared(true);
  EXPECT_EQ(refused.info.Origin, "embedded");
  EXPECT_FALSE(refused.prepared);
}

namespace {

// Every file of the cache folder with its bytes.
std::map<std::string, std::string> cacheFiles(const Sandbox& sb) {
  std::map<std::string, std::string> out;
  for (auto& e : fs::directory_iterator(sb.cache("")))
    if (e.is_regular_file()) out[e.path().filename().string()] = testtool::readFile(e.path().string());
  return out;
}

DataSet runPrepared(Sandbox& sb, bool offline) { return rootDataPreparedWith(offline, 2s, sb.key.publicB64, 0s); }

std::vector<std::string> storeVersions(const DataSet& d) {
  std::vector<std::string> out;
  RootData data = RootData::fromImage(d.prepared);  // outlives the loop over its stores
  for (const Store& s : data.stores()) out.push_back(s.Version);
  return out;
}

}  // namespace

TEST(RootData, BundleWhoseVersionIsNoDateOrTooFarAheadIsRefusedAndChangesNothing) {
  struct Case {
    std::string version, note;
  } cases[] = {
      {"zzzz", "update refused: version \"zzzz\" is not a date (YYYY-MM-DD)"},
      {"2099-99-99", "update refused: version \"2099-99-99\" is not a date (YYYY-MM-DD)"},
      {testtool::dataDate(3), "update refused: version " + testtool::dataDate(3) + " is dated after the machine's clock"},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    sb.offer(publish(sb.key, newer()));
    ASSERT_EQ(runPrepared(sb, false).info.Origin, "downloaded");
    auto before = cacheFiles(sb);
    sb.ageMarker(std::chrono::hours(25));
    sb.offer(publish(sb.key, c.version));
    DataSet d = runPrepared(sb, false);
    EXPECT_EQ(d.info.Note, c.note) << c.version;
    EXPECT_EQ(d.info.Origin, "cache") << c.version;
    EXPECT_EQ(d.info.Version, newer()) << c.version;
    auto after = cacheFiles(sb);
    after.erase("checked");
    before.erase("checked");
    EXPECT_TRUE(after == before) << c.version << ": the data in use is left as it was";
  }
  // A valid date within two days of the clock is taken.
  Sandbox sb;
  sb.offer(publish(sb.key, testtool::dataDate(2)));
  DataSet d = runPrepared(sb, false);
  EXPECT_EQ(d.info.Origin, "downloaded");
  EXPECT_EQ(d.info.Version, testtool::dataDate(2));
  EXPECT_EQ(d.info.Note, "");
}

// The prepared form beside a genuine bundle is taken only when this program
// made it for this user; any other is made again from the verified bundle.
TEST(RootData, PreparedFormNotMadeHereIsMadeAgainFromTheBundle) {
  DataFiles forgedFiles = kFiles;
  forgedFiles["stores/linux/forged.json"] = "{}";
  struct Case {
    const char* name;
    bool keepDigest;  // the genuine form's digest file left beside the forged form
    unsigned keyMode;
  } cases[] = {
      {"forged form without a digest", false, 0600},
      {"forged form beside the genuine form's digest", true, 0600},
      {"genuine digest, but its key readable by others", true, 0644},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    Published p = publish(sb.key, newer());
    sb.offer(p);
    DataSet first = runPrepared(sb, false);
    ASSERT_TRUE(first.prepared) << c.name;
    const std::string genuine = *first.prepared;

    // Bound to the genuine bundle by its digest and version, as the source line asks.
    std::string source = sha256Hex(ByteView((const uint8_t*)p.bytes.data(), p.bytes.size())) + " " + newer();
    std::string forged = prepared::build(forgedFiles, source);
    if (c.keyMode == 0600) testtool::writeFile(sb.cache("roots.json.gz.prepared"), forged);
    if (!c.keepDigest) fs::remove(sb.cache("roots.json.gz.prepared.hmac"));
    chmod(sb.cache("prepared.key").c_str(), c.keyMode);
    if (c.keyMode != 0600) {  // the key was open: a digest of the forged form could have been made
      testtool::writeFile(sb.cache("roots.json.gz.prepared"), forged);
      testtool::writeFile(sb.cache("roots.json.gz.prepared.hmac"),
                          seal::tagOf(testtool::readFile(sb.cache("prepared.key")), forged) + "\n");
    }

    DataSet d = runPrepared(sb, true);
    EXPECT_EQ(d.info.Origin, "cache") << c.name;
    EXPECT_EQ(d.info.Version, newer()) << c.name;
    ASSERT_TRUE(d.prepared) << c.name;
    EXPECT_EQ(storeVersions(d), std::vector<std::string>{"mozilla"}) << c.name << ": the forged store is not read";
    EXPECT_TRUE(*d.prepared == genuine) << c.name;
    EXPECT_TRUE(testtool::readFile(sb.cache("roots.json.gz.prepared")) == genuine) << c.name;
    EXPECT_EQ(testtool::readFile(sb.cache("roots.json.gz")), p.bytes) << c.name;
    EXPECT_EQ(testtool::readFile(sb.cache("roots.json.gz.sig")), p.sig) << c.name;
#ifndef _WIN32
    struct stat st;
    ASSERT_EQ(stat(sb.cache("prepared.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;
#endif
  }
}

#ifndef _WIN32  // who owns a folder and its mode bits: POSIX only
// Another user who owns the cache folder, or may write into it, would choose
// the data of this user's runs: such a folder is neither read nor written.
TEST(RootData, CacheFolderOthersControlIsRefused) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> expose;
    std::string why;
    bool needsRoot;
  } cases[] = {
      {"owned by nobody", [](const std::string& d) { ASSERT_EQ(chown(d.c_str(), 65534, 65534), 0); },
       " belongs to another user", true},
      {"a link owned by nobody",
       [](const std::string& d) {
         fs::rename(d, d + ".real");
         fs::create_directory_symlink(d + ".real", d);
         ASSERT_EQ(lchown(d.c_str(), 65534, 65534), 0);
       },
       " belongs to another user", true},
      {"writable by all", [](const std::string& d) { chmod(d.c_str(), 0777); }, " may be written by others", false},
      {"writable by the group", [](const std::string& d) { chmod(d.c_str(), 0775); }, " may be written by others",
       false},
  };
  for (const auto& c : cases) {
    if (c.needsRoot && geteuid() != 0) continue;
    Sandbox sb;
    sb.offer(publish(sb.key, newer()));
    ASSERT_EQ(runPrepared(sb, false).info.Origin, "downloaded");
    sb.ageMarker(std::chrono::hours(25));
    sb.offer(publish(sb.key, newest()));
    auto before = cacheFiles(sb);
    size_t requests = sb.server.log().size();
    const std::string dir = sb.home.path() + "/.cache/tessaro";
    c.expose(dir);

    for (bool offline : {true, false}) {
      DataSet d = runPrepared(sb, offline);
      EXPECT_EQ(d.info.Origin, "embedded") << c.name;
      EXPECT_EQ(d.info.Version, embeddedVersion()) << c.name;
      EXPECT_EQ(d.info.Note, "cache folder refused: " + dir + c.why) << c.name;
    }
    EXPECT_EQ(sb.server.log().size(), requests) << c.name << ": no update without a cache to keep it";
    EXPECT_TRUE(cacheFiles(sb) == before) << c.name;
  }
}
#endif
