// Another program, run with a time limit: this test program itself, so the
// same cases run on Windows (under wine) as on Linux.
#include "platform/spawn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/process.h"
#include "support/tool.h"

using namespace tessaro;
using namespace std::chrono_literals;

TEST(RunProgram, ReadsWhatItPrintsAndItsStatus) {
  std::string self = platform::ownPath().value;
  auto listed = platform::runProgram(self, {"--gtest_list_tests", "--gtest_filter=RunProgram.Reads*"}, 30s, 1 << 16);
  ASSERT_TRUE(listed.ok()) << *listed.error;
  EXPECT_EQ(listed.value.exitStatus, 0);
  std::erase(listed.value.output, '\r');  // the Windows C runtime's text mode
  EXPECT_NE(listed.value.output.find("RunProgram.\n  ReadsWhatItPrintsAndItsStatus"), std::string::npos)
      << listed.value.output;

  auto cut = platform::runProgram(self, {"--gtest_list_tests"}, 30s, 10);
  ASSERT_TRUE(cut.ok());
  EXPECT_EQ(cut.value.output.size(), 10u) << "no more than the limit";

  auto failed = platform::runProgram(self, {"--gtest_filter=RunProgram.DISABLED_Fails", "--gtest_also_run_disabled_tests"},
                                     30s, 1 << 16);
  ASSERT_TRUE(failed.ok());
  EXPECT_EQ(failed.value.exitStatus, 1);
}

TEST(RunProgram, AProgramThatCannotStartOrDoesNotEndFails) {
  testtool::TempDir dir;
  auto missing = platform::runProgram(dir.file("nothing-here"), {}, 30s, 100);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error->rfind("cannot run " + dir.file("nothing-here") + ": ", 0), 0u) << *missing.error;

  std::string self = platform::ownPath().value;
  auto start = std::chrono::steady_clock::now();
  auto slow = platform::runProgram(self, {"--gtest_filter=RunProgram.DISABLED_Sleeps", "--gtest_also_run_disabled_tests"},
                                   500ms, 1 << 16);
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(*slow.error, self + " did not end within its time limit");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << "killed, not waited for";
}

// Run only as the child of the tests above.
TEST(RunProgram, DISABLED_Fails) { FAIL(); }
TEST(RunProgram, DISABLED_Sleeps) { std::this_thread::sleep_for(60s); }
