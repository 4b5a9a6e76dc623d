#include "flags/flags.h"

#include <gtest/gtest.h>

using namespace tessaro;
using namespace tessaro::flags;

TEST(Flags, Durations) {
  struct Case {
    std::string in;
    bool ok;
    int64_t ns;
  } cases[] = {
      {"5s", true, 5'000'000'000},         {"1m30s", true, 90'000'000'000},   {"1.5s", true, 1'500'000'000},
      {"0", true, 0},                      {"-2h", true, -7'200'000'000'000}, {"+3ms", true, 3'000'000},
      {"10us", true, 10'000},              {"10\xC2\xB5s", true, 10'000},     {".5m", true, 30'000'000'000},
      {"1h2m3s4ms5us6ns", true, 3'723'004'005'006},
      {"5", false, 0},                     {"5x", false, 0},                  {"", false, 0},
      {".s", false, 0},                    {"s", false, 0},                   {"1e3s", false, 0},
      {"9999999999h", false, 0},
  };
  for (auto& k : cases) {
    auto r = parseDuration(k.in);
    EXPECT_EQ(r.ok(), k.ok) << k.in;
    if (k.ok) {
      EXPECT_EQ(r.value, k.ns) << k.in;
    }
  }
}

TEST(Flags, QuoteLikeStrconv) {
  EXPECT_EQ(quote("5x"), "\"5x\"");
  EXPECT_EQ(quote("a\"b\\c\n"), "\"a\\\"b\\\\c\\n\"");
  EXPECT_EQ(quote("\x01\x7F"), "\"\\x01\\x7f\"");
  EXPECT_EQ(quote("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
  EXPECT_EQ(quote("\xFF"), "\"\\xff\"");
  EXPECT_EQ(quote("\xC2\x85"), "\"\\u0085\"");
}

TEST(Flags, Syntax) {
  std::string text;
  bool sw = false, other = false;
  Duration d = std::chrono::seconds(5);
  FlagSet f;
  f.text("key", &text, "");
  f.boolean("json", &sw, "");
  f.boolean("alias", &sw, "");
  f.boolean("x", &other, "");
  f.duration("t", &d, "");

  struct Case {
    std::vector<std::string> args;
    FlagSet::Outcome outcome;
    std::string message;
    std::vector<std::string> positional;
  } cases[] = {
      {{"--json", "-key", "k.pem", "t"}, FlagSet::Outcome::Ok, "", {"t"}},
      {{"-key=a=b", "t", "-json"}, FlagSet::Outcome::Ok, "", {"t", "-json"}},
      {{"-json", "false", "t"}, FlagSet::Outcome::Ok, "", {"false", "t"}},
      {{"-x", "--", "-json"}, FlagSet::Outcome::Ok, "", {"-json"}},
      {{"-", "x"}, FlagSet::Outcome::Ok, "", {"-", "x"}},
      {{"-bogus", "x"}, FlagSet::Outcome::Error, "flag provided but not defined: -bogus", {}},
      {{"-t", "5x", "x"}, FlagSet::Outcome::Error, "invalid value \"5x\" for flag -t: parse error", {}},
      {{"-json=maybe"}, FlagSet::Outcome::Error, "invalid boolean value \"maybe\" for -json: parse error", {}},
      {{"-key"}, FlagSet::Outcome::Error, "flag needs an argument: -key", {}},
      {{"---key"}, FlagSet::Outcome::Error, "bad flag syntax: ---key", {}},
      {{"-=x"}, FlagSet::Outcome::Error, "bad flag syntax: -=x", {}},
      {{"-h"}, FlagSet::Outcome::Help, "", {}},
      {{"--help"}, FlagSet::Outcome::Help, "", {}},
      // The Windows way to ask, before the target as a dash option would be.
      {{"/?"}, FlagSet::Outcome::Help, "", {}},
      {{"-json", "-?"}, FlagSet::Outcome::Help, "", {}},
      {{"t", "/?"}, FlagSet::Outcome::Ok, "", {"t", "/?"}},
  };
  for (auto& k : cases) {
    auto p = f.parse(k.args);
    EXPECT_EQ(p.outcome, k.outcome) << k.args[0];
    EXPECT_EQ(p.message, k.message);
    if (k.outcome == FlagSet::Outcome::Ok) {
      EXPECT_EQ(p.positional, k.positional) << k.args[0];
    }
  }
  // Two names for one switch: the later one wins.
  sw = false;
  f.parse({"-json", "-alias=false"});
  EXPECT_FALSE(sw);
  f.parse({"-t=1m30s"});
  EXPECT_EQ(d, std::chrono::seconds(90));
  // What was written, so a caller tells a default from the same value given.
  auto given = f.parse({"--json", "-t", "5s", "-alias=false", "target", "-x"});
  EXPECT_EQ(given.given, (std::vector<std::string>{"json", "t", "alias"}));
}
