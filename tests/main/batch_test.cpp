// Batch runs of the program over loopback servers and files, line by line:
// shards, reports, names after targets and the gate.
#include "main/batch.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <regex>
#include <thread>

#include "../tls/test_servers.h"
#include "support/certgen.h"
#include "support/tool.h"

using namespace tessaro;
using testtool::TempDir;

namespace {

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

// The lines without what depends on the moment of the run, so two runs compare.
std::vector<std::string> timeless(const std::string& text) {
  static const std::regex time("\"time\": \"[^\"]*\""), days("expires in [0-9]+ days"), count("\"days\": [0-9]+");
  std::vector<std::string> out;
  for (const auto& l : lines(text)) {
    std::string t = std::regex_replace(std::regex_replace(l, time, "\"time\": \"\""), days, "expires in N days");
    out.push_back(std::regex_replace(t, count, "\"days\": N"));
  }
  return out;
}

struct Line {
  std::string target, error, source, leaf;
};

// Each line must be one complete JSON object.
Line parseLine(const std::string& text) {
  simdjson::dom::parser p;
  simdjson::dom::element doc;
  EXPECT_EQ(p.parse(text).get(doc), simdjson::SUCCESS) << text;
  Line l;
  std::string_view v;
  if (!doc["target"].get_string().get(v)) l.target = v;
  if (!doc["error"].get_string().get(v)) l.error = v;
  if (!doc["source"].get_string().get(v)) l.source = v;
  if (!doc["leaf"]["name"].get_string().get(v)) l.leaf = v;
  return l;
}

// A port on which nothing listens.
std::string closedPort() {
  testsrv::RawServer s([](int, int) {}, "127.0.0.1", false);
  return s.port();
}

}  // namespace

TEST(Batch, ServersAndFilesLineByLine) {
  TempDir home, idA, idB, idC;
  testsrv::Identity a(idA), b(idB), c(idC);
  testsrv::SServer sa(a, {}), sb(b, {"-tls1_3"}), sc(c, {"-tls1_2"});
  ASSERT_FALSE(sa.port().empty() || sb.port().empty() || sc.port().empty());
  // Accepts and never answers: the target fails after its time limit, the others go on.
  testsrv::RawServer stalled([](int fd, int) {
    char buf[4096];
    while (read(fd, buf, sizeof buf) > 0) {
    }
  });
  std::string refused = closedPort();

  testcert::Issuer root = testcert::makeCA("Batch Root");
  std::string leafFile = home.write("leaf one.pem", testcert::pem(testcert::makeLeaf("file.test", root)) +
                                                        testcert::pem(root.cert));
  std::string junk = home.write("junk.pem", "not a certificate\n");

  std::string list = "# servers and files\n"
                     "127.0.0.1:" + stalled.port() + "\n" +
                     "127.0.0.1:" + sa.port() + "\n" +
                     "127.0.0.1:" + refused + "\n" +
                     leafFile + "\n" +
                     "\n" +
                     "https://127.0.0.1:" + sb.port() + "/path\n" +
                     junk + "\n" +
                     "127.0.0.1:" + sc.port() + "\n" +
                     leafFile + "\n";
  std::string listFile = home.write("targets.txt", list);
  std::string reports = home.file("reports");
  std::filesystem::create_directories(reports);

  testtool::Env env;
  env.vars["TESSARO_DNS_SERVERS"] = "127.0.0.1:9";
  auto full = testtool::run({"-offline", "-no-ct", "-t", "3s", "-j", "4", "-report", reports, "-targets", listFile},
                            home, env);
  EXPECT_EQ(full.status, 1) << "some targets failed" << full.err;
  EXPECT_EQ(full.err, "") << "no progress when standard error is not a terminal";
  auto got = lines(full.out);
  ASSERT_EQ(got.size(), 8u) << full.out;

  struct Want {
    std::string target;  // as the record or the error line shows it
    std::string error;   // part of the error text; empty for an analysed target
    std::string leaf;
  } want[] = {
      {"127.0.0.1:" + stalled.port(), "i/o timeout", ""},
      {"127.0.0.1:" + sa.port(), "", "probe.test"},
      {"127.0.0.1:" + refused, "connection refused", ""},
      {leafFile, "", "file.test"},
      {"127.0.0.1:" + sb.port(), "", "probe.test"},
      {junk, "no certificate found", ""},
      {"127.0.0.1:" + sc.port(), "", "probe.test"},
      {leafFile, "", "file.test"},
  };
  for (size_t i = 0; i < got.size(); i++) {
    Line l = parseLine(got[i]);
    EXPECT_EQ(l.target, want[i].target) << i;
    if (want[i].error.empty()) {
      EXPECT_EQ(l.error, "") << got[i];
      EXPECT_EQ(l.leaf, want[i].leaf) << i;
      EXPECT_EQ(l.source, want[i].target == leafFile ? "file" : "server") << i;
    } else {
      EXPECT_NE(l.error.find(want[i].error), std::string::npos) << got[i];
      EXPECT_EQ(got[i].find("\"source\""), std::string::npos) << "an error line holds only target and error";
    }
  }

  // One report per analysed target, none overwritten by another of the batch.
  size_t html = 0;
  for (const auto& f : std::filesystem::directory_iterator(reports)) html += f.path().extension() == ".html";
  EXPECT_EQ(html, 5u);

  // Three shards give the same lines as the whole list, each shard in list order.
  std::vector<std::string> joined;
  for (int k = 1; k <= 3; k++) {
    auto part = testtool::run(
        {"-offline", "-no-ct", "-t", "3s", "-shard", std::to_string(k) + "/3", "-targets", listFile}, home, env);
    EXPECT_NE(part.status, 2) << part.err;
    auto mine = timeless(part.out);
    joined.insert(joined.end(), mine.begin(), mine.end());
  }
  auto whole = timeless(full.out);
  std::sort(joined.begin(), joined.end());
  std::sort(whole.begin(), whole.end());
  EXPECT_EQ(joined, whole);

  // Standard input, every target analysed: status 0.
  testtool::Env in = env;
  in.stdinText = leafFile + "\n127.0.0.1:" + sa.port() + "\n";
  auto ok = testtool::run({"-offline", "-no-ct", "-targets", "-"}, home, in);
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(lines(ok.out).size(), 2u);
}

TEST(Batch, UsageErrors) {
  TempDir home;
  std::string list = home.write("list", "a.test\n");
  struct Case {
    std::vector<std::string> args;
    std::string err;  // the start of standard error
  } cases[] = {
      {{"-targets", list, "extra.test"}, "tessaro: extra argument \"extra.test\": -targets reads the targets from its list\n"},
      {{"-j", "0", "-targets", list}, "invalid value \"0\" for flag -j: between 1 and 256\n"},
      {{"-j", "x", "-targets", list}, "invalid value \"x\" for flag -j: parse error\n"},
      {{"-shard", "4/3", "-targets", list}, "invalid value \"4/3\" for flag -shard: want K/N with 1 <= K <= N\n"},
      {{"-fix", "out.pem", "-targets", list}, "tessaro: -fix writes one file, so it cannot be used with -targets\n"},
      {{"-save-chain", "sent.pem", "-targets", list},
       "tessaro: -save-chain writes one file, so it cannot be used with -targets\n"},
  };
  for (const auto& c : cases) {
    auto o = testtool::run(c.args, home);
    EXPECT_EQ(o.status, 2) << c.args[0];
    EXPECT_EQ(o.err.rfind(c.err, 0), 0u) << o.err;
  }
  auto shard = testtool::run({"-shard", "1/2", "x.test"}, home);
  EXPECT_EQ(shard.status, 2);
  EXPECT_EQ(shard.err.rfind("-shard splits a list: give it with -targets\n", 0), 0u) << shard.err;

  // A byte order mark from a Windows editor is dropped; UTF-16 is refused with a reason.
  testcert::Issuer root = testcert::makeCA("BOM Root");
  std::string leaf = home.write("leaf.pem", testcert::pem(testcert::makeLeaf("bom.test", root)));
  auto bom = testtool::run({"-offline", "-targets", home.write("bom.txt", "\xEF\xBB\xBF" + leaf + "\r\n")}, home);
  EXPECT_EQ(bom.status, 0) << bom.out;
  std::string wide = home.write("wide.txt", std::string("\xFF\xFEl\0e\0", 6));
  auto utf16 = testtool::run({"-offline", "-targets", wide}, home);
  EXPECT_EQ(utf16.status, 1);
  EXPECT_EQ(utf16.err, "tessaro: " + wide + ": the target list is UTF-16 text: save it as UTF-8\n");

  auto missing = testtool::run({"-offline", "-targets", home.file("none")}, home);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "tessaro: " + home.file("none") + ": cannot read the target list\n");
}

TEST(Batch, HostNamesAfterTargetsAndTheGate) {
  TempDir home;
  testcert::Issuer root = testcert::makeCA("Gate Root");
  std::string leaf = home.write("leaf one.pem", testcert::pem(testcert::makeLeaf("file.test", root, {"file.test"})));
  std::string list = home.write("names.txt", leaf + " file.test\n" + leaf + "\tother.test\n" + leaf + " bad..name\n");
  auto o = testtool::run({"-offline", "-targets", list}, home);
  EXPECT_EQ(o.status, 1) << o.err;
  auto got = lines(o.out);
  ASSERT_EQ(got.size(), 3u) << o.out;
  EXPECT_NE(got[0].find("the certificate covers file.test"), std::string::npos);
  EXPECT_NE(got[1].find("the certificate does NOT cover other.test"), std::string::npos);
  Line bad = parseLine(got[2]);
  EXPECT_EQ(bad.target, leaf);
  EXPECT_EQ(bad.error, "after the target, \"bad..name\" is not a host name");

  // -require: status 3 when any target fails the gate, each failure on standard error under its target.
  const std::string isrg = "/usr/share/ca-certificates/mozilla/ISRG_Root_X1.crt";
  if (!std::filesystem::exists(isrg)) GTEST_SKIP() << "needs Debian's ca-certificates";
  auto pass = testtool::run({"-offline", "-require", "linux", "-targets", "-"}, home, {{}, "", isrg + "\n", ""});
  EXPECT_EQ(pass.status, 0) << pass.err;
  EXPECT_EQ(pass.err, "");
  auto gate = testtool::run({"-offline", "-require", "linux", "-targets", "-"}, home, {{}, "", isrg + "\n" + leaf + "\n", ""});
  EXPECT_EQ(gate.status, 3) << gate.err;
  EXPECT_EQ(lines(gate.out).size(), 2u);
  EXPECT_EQ(gate.err.rfind("tessaro: " + leaf + ": ", 0), 0u) << gate.err;
  EXPECT_EQ(gate.err.find(isrg), std::string::npos) << gate.err;
}

// A record and its report say which name they checked, so two names on one
// target tell apart; a report folder that is not there is an error, not made.
TEST(Batch, RecordsAndReportsCarryTheirName) {
  TempDir home;
  testcert::Issuer root = testcert::makeCA("Name Root");
  std::string leaf = home.write("leaf.pem", testcert::pem(testcert::makeLeaf("a.test", root, {"a.test", "b.test"})));
  std::string list = home.write("names.txt", leaf + " a.test\n" + leaf + " b.test\n" + leaf + " bad..name\n");
  std::string reports = home.file("reports");
  std::filesystem::create_directories(reports);
  auto o = testtool::run({"-offline", "-report", reports, "-targets", list}, home);
  auto got = lines(o.out);
  ASSERT_EQ(got.size(), 3u) << o.out;
  const char* names[] = {"a.test", "b.test", "bad..name"};
  for (size_t i = 0; i < 3; i++)
    EXPECT_NE(got[i].find("\"name\": \"" + std::string(names[i]) + "\""), std::string::npos) << got[i];
  std::vector<std::string> files;
  for (const auto& f : std::filesystem::directory_iterator(reports)) files.push_back(f.path().filename().string());
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files.size(), 2u);
  EXPECT_NE(files[0].find("-a.test-"), std::string::npos) << files[0];
  EXPECT_NE(files[1].find("-b.test-"), std::string::npos) << files[1];

  std::string absent = home.file("no/such/folder");
  auto bad = testtool::run({"-offline", "-report", absent, "-targets", list}, home);
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "tessaro: report: " + absent + ": not a folder\n");
  EXPECT_FALSE(std::filesystem::exists(home.file("no")));
}

// The metrics block: every line a comment or a sample of the exposition
// format, each metric's help and type before its samples, one per target.
TEST(Batch, PrometheusMetrics) {
  TempDir home;
  testcert::Issuer root = testcert::makeCA("Metrics Root");
  std::string leaf = home.write("leaf.pem", testcert::pem(testcert::makeLeaf("a.test", root, {"a.test"})));
  std::string junk = home.write("junk.pem", "not a certificate\n");
  std::string list = home.write("list.txt", leaf + " a.test\n" + junk + "\n");
  auto o = testtool::run({"-offline", "-format", "prometheus", "-targets", list}, home);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err.rfind("tessaro: " + junk + ": ", 0), 0u) << o.err;
  static const std::regex sample(R"(([a-z_]+)\{target="[^"\n]*"(,[a-z]+="[^"\n]*")*\} -?[0-9]+)");
  static const std::regex comment(R"(# (HELP|TYPE) ([a-z_]+) .+)");
  std::map<std::string, int> declared;
  std::smatch m;
  for (const std::string& l : lines(o.out)) {
    if (l.empty()) continue;
    if (std::regex_match(l, m, comment)) {
      declared[m[2]]++;
    } else {
      ASSERT_TRUE(std::regex_match(l, m, sample)) << l;
      EXPECT_EQ(declared[m[1]], 2) << l;
    }
  }
  const std::string a = "{target=\"" + leaf + "\",name=\"a.test\"";
  for (const std::string& want :
       {a + "} 1\n", "tessaro_target_analysed{target=\"" + junk + "\"} 0\n",
        "tessaro_trusted_versions" + a + ",family=\"linux\"} 0", "tessaro_checks" + a + ",level=\"bad\"} "})
    EXPECT_NE(o.out.find(want), std::string::npos) << want << "\n" << o.out;
  EXPECT_NE(o.out.find("tessaro_certificate_expiry_days" + a + "} "), std::string::npos) << o.out;

  auto single = testtool::run({"-offline", "-format", "prometheus", leaf}, home);
  EXPECT_EQ(single.status, 2);
}

// The README's GNU parallel example, with local job slots for the ssh logins:
// the shards' outputs together hold the lines of one run.
TEST(Batch, ShardsUnderGnuParallel) {
  std::string parallel;
  for (const char* dir : {"/usr/bin", "/usr/local/bin"})
    if (std::filesystem::exists(std::string(dir) + "/parallel")) parallel = std::string(dir) + "/parallel";
  if (parallel.empty()) GTEST_SKIP() << "GNU parallel is not installed (Debian package parallel)";

  TempDir home, idA, idB;
  testsrv::Identity a(idA), b(idB);
  testsrv::SServer sa(a, {}), sb(b, {"-tls1_2"});
  ASSERT_FALSE(sa.port().empty() || sb.port().empty());
  testcert::Issuer root = testcert::makeCA("Parallel Root");
  std::string list;
  for (int i = 0; i < 4; i++)
    list += home.write("leaf" + std::to_string(i) + ".pem",
                       testcert::pem(testcert::makeLeaf("file" + std::to_string(i) + ".test", root))) + "\n";
  list += "127.0.0.1:" + sa.port() + "\n# a comment\n127.0.0.1:" + sb.port() + "\n" +
          home.file("missing.pem") + "\n";
  home.write("targets.txt", list);

  // The program by its name, as on the machines of the example.
  testtool::Env env;
  std::string bin = std::filesystem::path(TESSARO_BINARY).parent_path().string();
  env.vars["PATH"] = bin + ":/usr/bin:/bin";
  const std::string flags = "-offline -no-ct -t 3s";  // nothing leaves the machine
  testtool::Env runner = env;
  runner.program = parallel;
  auto shards = testtool::run({"--sshlogin", "3/:", "--basefile", "targets.txt",
                               "tessaro " + flags + " -shard {}/3 -targets targets.txt", ":::", "1", "2", "3"},
                              home, runner);
  auto one = testtool::run({"-offline", "-no-ct", "-t", "3s", "-targets", "targets.txt"}, home, env);
  EXPECT_EQ(one.status, 1) << "the missing file fails" << one.err;
  EXPECT_EQ(shards.status, 1) << "parallel counts the one failed shard" << shards.err;

  auto joined = timeless(shards.out), whole = timeless(one.out);
  ASSERT_EQ(whole.size(), 7u) << one.out;
  std::map<std::string, int> kinds;
  for (const auto& l : lines(one.out)) kinds[parseLine(l).error.empty() ? parseLine(l).source : "error"]++;
  EXPECT_EQ(kinds, (std::map<std::string, int>{{"error", 1}, {"file", 4}, {"server", 2}}));
  std::sort(joined.begin(), joined.end());
  std::sort(whole.begin(), whole.end());
  ASSERT_EQ(joined.size(), whole.size()) << shards.out << shards.err;
  for (size_t i = 0; i < whole.size(); i++) EXPECT_EQ(joined[i], whole[i]) << i;  // sorted lines, one by one
}
