// A run in Italian shows no English sentence: every text of the terminal
// report, the lines after it and the HTML report comes from the message
// table. Names and data (certificate names, paths, dates) stay as they are.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>

#include "../tls/test_servers.h"
#include "support/certgen.h"
#include "support/tool.h"

using namespace testcert;
using testtool::run;
using testtool::TempDir;

namespace {

// Common English words that no Italian text of the program uses ("file",
// "certificate" and "yes" are left out: Italian says "un file", and
// "Certificate Transparency" and "check-certificate=yes" are names; nor
// "connection", which system error texts carry).
const std::set<std::string> kEnglish = {
    "the",     "and",     "of",      "is",     "not",    "trusted",  "trust",     "version",    "versions",
    "chain",   "every",   "written", "left",   "out",    "which",    "with",      "from",       "only",
    "missing", "issued",  "valid",   "names",  "roots",  "checks",   "served",    "expires",    "key",
        "days",    "own",     "does",   "your",   "behind",   "whole",     "download",   "downloaded",
    "connects", "checked", "signature", "issuer", "more", "required", "but", "update", "reached",
    "done", "interrupted", "running", "analysed"};

// The English words of `text`, each with the line it stands in.
std::vector<std::string> englishIn(const std::string& text) {
  std::vector<std::string> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::string word;
    for (size_t i = 0; i <= line.size(); i++) {
      char c = i < line.size() ? line[i] : ' ';
      if (std::isalpha((unsigned char)c)) {
        word += (char)std::tolower((unsigned char)c);
        continue;
      }
      if (kEnglish.count(word)) found.push_back(word + " in: " + line);
      word.clear();
    }
  }
  return found;
}

// The text a reader sees in the page: tags, the style sheet and the raw JSON left out.
std::string pageText(const std::string& html) {
  std::string out;
  for (size_t i = 0; i < html.size();) {
    for (const char* skip : {"<style", "<script", "<pre"}) {
      if (html.compare(i, std::strlen(skip), skip) == 0) {
        std::string close = std::string("</") + (skip + 1) + ">";
        size_t end = html.find(close, i);
        i = end == std::string::npos ? html.size() : end + close.size();
      }
    }
    if (i >= html.size()) break;
    if (html[i] == '<') {
      size_t end = html.find('>', i);
      i = end == std::string::npos ? html.size() : end + 1;
      out += '\n';
      continue;
    }
    out += html[i++];
  }
  return out;
}

}  // namespace

TEST(Italian, MainFlowsShowNoEnglish) {
  TempDir home;
  Issuer root = makeCA("Radice Prova");
  Issuer inter = makeCA("Intermedia Prova", &root);
  Cert leaf = makeLeaf("prova.esempio", inter);
  std::string file = home.write("catena.pem", pemAll({leaf, inter.cert, root.cert}));
  std::string roots = home.write("radici.pem", pem(root.cert));
  std::string page = home.file("pagina.html");
  auto o = run({"-offline", "-lang", "it", "-all", "-roots", roots, "-report", page, "-save-chain",
                home.file("inviata.pem"), file},
               home, testtool::wideTerminal());
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(englishIn(o.out), std::vector<std::string>{}) << o.out;
  EXPECT_EQ(englishIn(o.err), std::vector<std::string>{}) << o.err;
  EXPECT_EQ(englishIn(pageText(testtool::readFile(page))), std::vector<std::string>{});
  // The gate's lines too (option names and check keys stay as typed).
  auto gate = run({"-offline", "-lang", "it", "-json", "-roots", roots, "-require", "android,own", "-fail-on", "warn",
                   file},
                  home);
  EXPECT_EQ(gate.status, 3) << gate.err;
  EXPECT_NE(gate.err.find("tessaro: require android: "), std::string::npos) << gate.err;
  EXPECT_EQ(englishIn(gate.err), std::vector<std::string>{}) << gate.err;
  // The same run in English is caught: the words are the ones the program prints.
  auto en = run({"-offline", "-all", "-roots", roots, file}, home);
  EXPECT_GT(englishIn(en.out).size(), 20u);
}

// A server that leaves out its intermediate: connection, server block,
// captive-portal advice and the progress lines, in Italian.
TEST(Italian, ServerRunShowsNoEnglish) {
  TempDir home;
  Issuer root = makeCA("Radice Prova");
  Issuer inter = makeCA("Intermedia Prova", &root);
  Key key = rsaKey(2048);
  CertSpec leafSpec;
  leafSpec.subject = {{"CN", "prova.esempio"}};
  leafSpec.key = key;
  leafSpec.dns = {"prova.esempio"};
  leafSpec.ekus = {"serverAuth"};
  Cert leaf = issue(leafSpec, &inter);
  testsrv::Identity id(home);
  id.certFile = home.write("foglia.pem", pem(leaf));
  id.chainFile = home.write("radice-sola.pem", pem(root.cert));  // the intermediate left out
  id.keyFile = home.write("chiave.pem", keyPEM(key));
  testsrv::SServer srv(id, {});
  ASSERT_FALSE(srv.port().empty()) << srv.log();
  std::string roots = home.write("radici.pem", pem(root.cert));
  auto o = run({"-offline", "-no-ct", "-lang", "it", "-all", "-roots", roots, "-name", "prova.esempio",
                "127.0.0.1:" + srv.port()},
               home, testtool::wideTerminal());
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("DIETRO UN CAPTIVE PORTAL"), std::string::npos) << o.out;
  EXPECT_EQ(englishIn(o.out), std::vector<std::string>{}) << o.out;
  EXPECT_EQ(englishIn(o.err), std::vector<std::string>{}) << o.err;
}

// The root data note when the update's server is not there, in the terminal
// and in the HTML report; the JSON record keeps its English note.
TEST(Italian, RootDataNoteIsItalian) {
  TempDir home;
  Issuer root = makeCA("Radice Prova");
  std::string file = home.write("catena.pem", pemAll({makeLeaf("prova.esempio", root), root.cert}));
  std::string page = home.file("pagina.html");
  // The update address: a closed port on 127.0.0.1, under a name with no English word.
  testtool::Env env = testtool::wideTerminal();
  env.vars["TESSARO_BUNDLE_URL"] = "http://127.0.0.1:9/radici.json.gz";
  auto o = run({"-lang", "it", "-report", page, file}, home, env);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("aggiornamento non raggiunto: "), std::string::npos) << o.out;
  EXPECT_EQ(englishIn(o.out), std::vector<std::string>{}) << o.out;
  EXPECT_NE(testtool::readFile(page).find("aggiornamento non raggiunto: "), std::string::npos);
  EXPECT_EQ(englishIn(pageText(testtool::readFile(page))), std::vector<std::string>{});
  std::filesystem::remove_all(home.file(".cache"));  // the update is tried once a day
  auto json = run({"-lang", "it", "-json", file}, home);
  EXPECT_NE(json.out.find("\"note\": \"update not reached: "), std::string::npos) << json.out;
}

// A batch with standard error on a terminal: the progress line and the gate
// lines under each target.
TEST(Italian, BatchLinesAreItalian) {
  TempDir home;
  Issuer root = makeCA("Radice Prova");
  std::string list;
  for (int i = 0; i < 3; i++)
    list += home.write("catena" + std::to_string(i) + ".pem", pemAll({makeLeaf("prova.esempio", root), root.cert})) + "\n";
  home.write("elenco.txt", list);
  testtool::Env terminal;
  terminal.stderrTerminal = true;
  auto o = run({"-offline", "-lang", "it", "-require", "android", "-targets", "elenco.txt"}, home, terminal);
  EXPECT_EQ(o.status, 3) << o.err;
  EXPECT_NE(o.err.find("3/3 fatti, 0 falliti, "), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("require android: "), std::string::npos) << o.err;
  EXPECT_EQ(englishIn(o.err), std::vector<std::string>{}) << o.err;
}
