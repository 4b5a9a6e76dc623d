#include "docs/docs.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace tessaro;

TEST(Wrap, Rules) {
  EXPECT_EQ(wrap("", 10, "  "), "  ");
  EXPECT_EQ(wrap("   \t ", 10, "> "), "> ");
  EXPECT_EQ(wrap("  one two  three ", 9, ""), "one two\nthree");
  EXPECT_EQ(wrap("aaaa bbbb", 9, "-"), "-aaaa bbbb") << "exactly the width fits";
  std::string longWord(100, 'x');
  EXPECT_EQ(wrap("a " + longWord + " b", 76, ""), "a\n" + longWord + "\nb");
  EXPECT_EQ(wrap("\xC3\xA8\xC3\xA8 ab", 5, ""), "\xC3\xA8\xC3\xA8\nab") << "widths count bytes";
}

TEST(Manual, LayoutAndWidth) {
  std::ostringstream out;
  printManual(out);
  std::string m = out.str();
  EXPECT_EQ(m.rfind("tessaro 0.1.2 \u2014 who trusts this certificate, standalone\n", 0), 0u);
  for (std::string title : {"\nWHAT IT DOES\n", "\nQUICK START\n", "\nOPTIONS\n", "\nHOW TO READ IT\n",
                            "\nEXIT STATUS\n", "\nWHAT IT SENDS\n", "\nROOT DATA UPDATES\n", "\nDATA\n"})
    EXPECT_NE(m.find(title), std::string::npos) << title;
  EXPECT_NE(m.find("\n  -no-ct\n      do not look up"), std::string::npos);
  for (std::string option : {"-name NAME", "-require LIST", "-fail-on warn|bad", "-roots FILE", "-save-chain FILE",
                             "-install", "-uninstall", "-update, -upgrade"})
    EXPECT_NE(m.find("\n  " + option + "\n      "), std::string::npos) << option;
  EXPECT_NE(m.find("\n  -uninstall\n      Windows: remove the installed copy and its PATH entry\n"), std::string::npos);
  for (std::string status : {"0", "1", "2", "3"})
    EXPECT_NE(m.find("\n  " + status + "\n      "), std::string::npos) << status;
  std::istringstream lines(m);
  for (std::string line; std::getline(lines, line);) {
    bool oneWord = line.find(' ', line.find_first_not_of(' ')) == std::string::npos;
    if (!oneWord) {
      EXPECT_LE(line.size(), 80u) << line;
    }
  }
}
