// The terminal report as a person sees it: folded to the terminal's width
// (80 columns into a pipe), its marks coloured on a terminal only, and
// never under NO_COLOR.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "support/certgen.h"
#include "support/tool.h"

using namespace testcert;
using testtool::run;
using testtool::TempDir;

namespace {

// The widest line in columns, colour codes not counted.
size_t widest(std::string text) {
  for (size_t at; (at = text.find("\x1b[")) != std::string::npos;) text.erase(at, text.find('m', at) - at + 1);
  std::istringstream in(text);
  size_t most = 0;
  for (std::string line; std::getline(in, line);)
    most = std::max(most, (size_t)std::count_if(line.begin(), line.end(),
                                                 [](char c) { return ((unsigned char)c & 0xC0) != 0x80; }));
  return most;
}

}  // namespace

TEST(Terminal, FoldsToItsWidthAndColoursOnlyATerminal) {
  TempDir home;
  Issuer root = makeCA("Terminal Test Root With A Name Long Enough To Fold");
  Cert leaf = makeLeaf("folding.terminal.test", root,
                       {"folding.terminal.test", "www.folding.terminal.test", "mail.folding.terminal.test",
                        "api.folding.terminal.test"});
  std::string file = home.write("chain.pem", pemAll({leaf, root.cert}));
  const std::string esc = "\x1b[";
  struct Case {
    const char* what;
    int columns;  // 0: a pipe
    bool noColor;
    size_t width;
    bool colour;
  } cases[] = {
      {"pipe", 0, false, 80, false},
      {"terminal", 60, false, 60, true},
      {"wide terminal", 132, false, 132, true},
      {"terminal, NO_COLOR", 60, true, 60, false},
  };
  for (const Case& c : cases) {
    testtool::Env env;
    env.terminalColumns = c.columns;
    if (c.noColor) env.vars["NO_COLOR"] = "1";
    auto o = run({"-offline", "-all", file}, home, env);
    ASSERT_EQ(o.status, 0) << c.what << o.err;
    EXPECT_LE(widest(o.out), c.width) << c.what << "\n" << o.out;
    EXPECT_EQ(o.out.find(esc) != std::string::npos, c.colour) << c.what << "\n" << o.out;
    EXPECT_EQ(o.out.find("\r"), std::string::npos) << c.what;
    // The verdict comes first.
    EXPECT_EQ(o.out.rfind(c.colour ? esc + "31m✗" + esc + "0m Not trusted on current systems"
                                   : "✗ Not trusted on current systems",
                          0),
              0u)
        << c.what << "\n" << o.out;
  }
  // Before the fold, the long lines are there: the pipe's width is what holds them.
  EXPECT_GT(widest(run({"-offline", "-all", file}, home, {.terminalColumns = 200}).out), 80u);
  // The JSON is never coloured.
  auto json = run({"-offline", "-json", file}, home, {.terminalColumns = 60});
  EXPECT_EQ(json.out.find(esc), std::string::npos);
}
