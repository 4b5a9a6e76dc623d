// The gate examples of the README and the manual, pasted into bash as
// printed, and each spelling of the gate: every item reaches the program and
// no redirection writes a file.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/certgen.h"
#include "support/gate_examples.h"
#include "support/tool.h"

using testtool::TempDir;

namespace {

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
  std::vector<std::string> lines = testgate::examplesIn(testtool::readFile(TESSARO_SOURCE_DIR "/README.md"));
  for (const std::string& l : testgate::examplesIn(manual.out)) lines.push_back(l);
  ASSERT_GE(lines.size(), 2u) << "a gate example in the README and in the manual";
  for (const std::string& l : testgate::spellings()) lines.push_back(l);

  testcert::Cert leaf = testcert::makeLeaf("paste.test", testcert::makeCA("Paste Root"), {"paste.test"});
  for (const std::string& line : lines) {
    TempDir dir;
    dir.write("cert.pem", testcert::pem(leaf));
    std::string out = bash(dir, line);
    for (const std::string& item : testgate::requireItems(line))
      EXPECT_NE(out.find(testgate::jsonItem(item)), std::string::npos) << line << ": " << item << "\n" << out;
    EXPECT_EQ(testgate::strayFiles(dir.path(), {"cert.pem", "cache"}), std::vector<std::string>{}) << line;
  }
}
