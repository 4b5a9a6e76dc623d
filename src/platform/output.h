// Standard output written straight to the system, so that a lost write is
// known by its kind: a reader that went away (a closed pipe), or a failure
// (a full disk, an I/O error).
#pragma once

#include <cstddef>
#include <streambuf>
#include <string>

namespace tessaro::platform {

enum class OutputLoss { None, ReaderGone, Failed };

// One write of `size` bytes to standard output, all of them or the loss;
// `reason` gets the system's text of a failure.
OutputLoss writeStandardOutput(const char* data, size_t size, std::string& reason);

// What standard output is: a terminal (or a Windows console), its width in
// columns (0 when unknown or not a terminal), and whether it shows ANSI
// colours (on Windows only a console that takes virtual terminal sequences).
struct StandardOutputTerminal {
  bool terminal = false;
  int columns = 0;
  bool colours = false;
};
StandardOutputTerminal standardOutputTerminal();

// A buffer for std::cout. After the first loss nothing more is written and
// every flush fails, so the stream's state shows it.
class StandardOutput : public std::streambuf {
 public:
  StandardOutput();
  ~StandardOutput() override;
  StandardOutput(const StandardOutput&) = delete;
  StandardOutput& operator=(const StandardOutput&) = delete;

  OutputLoss loss() const { return loss_; }
  const std::string& reason() const { return reason_; }

 protected:
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  bool drain();
  char buffer_[1 << 16];
  OutputLoss loss_ = OutputLoss::None;
  std::string reason_;
};

}  // namespace tessaro::platform
