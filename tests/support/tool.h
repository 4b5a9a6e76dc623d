// Runs the built tessaro program as a child process for end-to-end tests,
// with HOME and the XDG folders in a fresh temporary folder, so no test reads
// or writes the user's own settings or cache.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testtool {

struct Output {
  int status = -1;
  std::string out, err;
  long peakKB = 0;  // the child's peak resident memory (Linux only)
};

// A temporary folder removed with everything in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Writes a file under the folder and returns its path.
  std::string write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

struct Env {
  std::map<std::string, std::string> vars;  // added to (or replacing) the sandbox environment
  std::string cwd;                          // default: the home folder
  std::string stdinText;
  std::string program;                      // default: the built tessaro
  std::string stdoutPath;                   // standard output to this file ("/dev/full") instead of a pipe
  bool readerGone = false;                  // standard output a pipe whose reader has already quit
  bool ignoreBrokenPipe = false;            // the child starts with SIGPIPE ignored, as some parents leave it
  int terminalColumns = 0;                  // > 0: standard output a terminal this wide (a pty), read as is
  bool stderrTerminal = false;              // standard error a terminal (a pty), read as is
};

// Standard output a terminal too wide to fold a line, without colours: for
// tests that read the terminal report's lines whole.
inline Env wideTerminal() {
  Env e;
  e.terminalColumns = 1000;
  e.vars["NO_COLOR"] = "1";
  return e;
}

// Runs the program with `args`; HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME point
// into `home` unless env says otherwise.
Output run(const std::vector<std::string>& args, const TempDir& home, const Env& env = {});

// A data version (a UTC date, YYYY-MM-DD) `days` after today, or after `from`.
std::string dataDate(int days);
std::string dataDate(const std::string& from, int days);

// As `run`, inside `unshare -n`: a network namespace of its own with no way
// out, for real certificates whose AIA links would otherwise be fetched.
// False in `isolated` when the machine gives no such namespace (not root).
Output runOffNetwork(const std::vector<std::string>& args, const TempDir& home, bool& isolated, Env env = {});

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);

}  // namespace testtool
