// Running another program and reading what it prints.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "common/result.h"

namespace tessaro::platform {

struct ProgramRun {
  int exitStatus = 0;
  std::string output;  // standard output, at most the limit asked for
};

// Runs `program` (a path, never looked up in PATH) with `args`, standard input
// empty and standard error discarded. Fails with the system's reason when it
// cannot be started, and when it is still running after `timeout` (it is
// then killed).
Result<ProgramRun> runProgram(const std::string& program, const std::vector<std::string>& args,
                              std::chrono::milliseconds timeout, size_t outputLimit);

}  // namespace tessaro::platform
