#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

#include "platform/spawn.h"

extern char** environ;

namespace tessaro::platform {

namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

int exitStatus(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

void killAndReap(pid_t pid) {
  kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

Result<ProgramRun> runProgram(const std::string& program, const std::vector<std::string>& args,
                              std::chrono::milliseconds timeout, size_t outputLimit) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return failure<ProgramRun>(std::string("pipe: ") + std::strerror(errno));
  Fd readEnd{fds[0]}, writeEnd{fds[1]};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.fd, 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn, not posix_spawnp: a file the system cannot run is an error,
  // never handed to a shell.
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return failure<ProgramRun>("cannot run " + program + ": " + std::strerror(rc));
  close(writeEnd.fd);
  writeEnd.fd = -1;

  ProgramRun run;
  const std::string tooLong = program + " did not end within its time limit";
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[4096];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{readEnd.fd, POLLIN, 0};
    int ready = left.count() > 0 ? poll(&p, 1, int(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      killAndReap(pid);
      return failure<ProgramRun>(tooLong);
    }
    ssize_t n = read(readEnd.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Read past the limit too, so a talkative program is not blocked on a full pipe.
    size_t room = outputLimit - std::min(outputLimit, run.output.size());
    run.output.append(buf, std::min(room, size_t(n)));
  }
  // Standard output closed; the program may still run, within the same limit.
  while (true) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      run.exitStatus = exitStatus(status);
      return success(std::move(run));
    }
    if (done < 0 && errno != EINTR) return failure<ProgramRun>(std::string("waitpid: ") + std::strerror(errno));
    if (std::chrono::steady_clock::now() >= deadline) {
      killAndReap(pid);
      return failure<ProgramRun>(tooLong);
    }
    usleep(5000);
  }
}

}  // namespace tessaro::platform
