// The gate examples of the README and the manual, pasted into bash as
// printed: every item reaches the program and no redirection writes a file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/certgen.h"
#include "support/tool.h"

using testtool::TempDir;

namespace {

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The command lines that give -require, as a reader copies them.
std::vector<std::string> gateExamples(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    size_t at = line.find_first_not_of(' ');
    if (at == std::string::npos || line.compare(at, 8, "tessaro ") != 0) continue;
    if (line.find("-require") != std::string::npos) out.push_back(line.substr(at));
  }
  return out;
}

// Runs `line` in bash inside `dir`, with tessaro the built program (offline, JSON).
std::string bash(const TempDir& dir, const std::string& line) {
  std::string script = "cd '" + dir.path() + "' && export HOME='" + dir.path() + "' XDG_CACHE_HOME='" + dir.path() +
                       "/cache' && tessaro() { '" TESSARO_BINARY "' -offline -json \"$@\"; }; " + line;
  std::string quoted = "'";
  for (char c : script) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  std::string out;
  FILE* p = popen(("bash -c " + quoted + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

}  // namespace

TEST(PastedExamples, GateExamplesRunAsPrinted) {
  TempDir home;
  auto manual = testtool::run({"-help"}, home);
  ASSERT_EQ(manual.status, 0);
  std::vector<std::string> lines = gateExamples(readText(TESSARO_SOURCE_DIR "/README.md"));
  for (const std::string& l : gateExamples(manual.out)) lines.push_back(l);
  ASSERT_GE(lines.size(), 2u) << "a gate example in the README and in the manual";

  testcert::Cert leaf = testcert::makeLeaf("paste.test", testcert::makeCA("Paste Root"), {"paste.test"});
  for (const std::string& line : lines) {
    TempDir dir;
    dir.write("cert.pem", testcert::pem(leaf));
    std::string out = bash(dir, line);
    // The last item of the list, as the program read it.
    size_t list = line.find("-require ") + 9;
    std::string items = line.substr(list, line.find(' ', list) - list);
    if (items.front() == '"') items = items.substr(1, items.size() - 2);
    std::string last = items.substr(items.rfind(',') + 1);
    EXPECT_NE(out.find("\"item\": \"" + last + "\""), std::string::npos) << line << "\n" << out;
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      if (e.path().filename() != "cert.pem" && e.path().filename() != "cache") files.push_back(e.path().filename());
    EXPECT_TRUE(files.empty()) << line << ": wrote " << files.front();
  }
}
