// The running process: its own file, its environment, its command line and
// its standard streams.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace tessaro::platform {

// The path of the running program's file, symbolic links resolved.
Result<std::string> ownPath();

// An environment variable as UTF-8; nullopt when it is not set.
std::optional<std::string> getEnv(const char* name);

// The arguments after the program name, as UTF-8 (Windows hands argv over
// in the ANSI code page, so the wide command line is read instead).
std::vector<std::string> arguments(int argc, char** argv);

int processId();

// True when standard error is a terminal (or a Windows console).
bool stderrIsTerminal();
// Lets the process hold at least `count` open files and sockets at once
// when the system allows (the soft limit is often 1024); no-op on Windows.
void allowOpenFiles(int64_t count);
// The processors this process may run on: those of its affinity mask
// (taskset, a Slurm allocation, a container's cpuset), at least 1.
int coreCount();
// At most `count` heaps for the C library's allocator to spread threads
// over (glibc makes up to eight per core, and each keeps what its threads
// freed); no-op elsewhere.
void limitHeapArenas(int count);

// From this call on, an interrupt (SIGINT, Ctrl-C and Ctrl-Break on a Windows
// console) or SIGTERM no longer ends the process: it is only noted, so a
// long run can write what it finished before it ends.
void catchInterrupts();
// The interrupt noted so far: 2 (SIGINT) or 15 (SIGTERM); 0 for none.
int interruptSignal();

// While this lives, standard error goes nowhere (for libraries that print
// whatever they are told).
class QuietStderr {
 public:
  QuietStderr();
  ~QuietStderr();
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_ = -1;
};

// While this lives, a Windows console shows the UTF-8 of standard output
// and standard error as UTF-8, whichever of them is the console (the code
// page it had is set back after, also when Ctrl-C or closing the window
// ends the run), and both streams carry the program's bytes unchanged (no
// CR added before LF), so pipes and files get what they get on Linux.
class UTF8Console {
 public:
  UTF8Console();
  ~UTF8Console();
  UTF8Console(const UTF8Console&) = delete;
  UTF8Console& operator=(const UTF8Console&) = delete;

 private:
  unsigned oldCodePage_ = 0;
};

}  // namespace tessaro::platform
