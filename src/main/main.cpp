#include <cstdlib>
#include <iostream>

#include "main/run.h"
#include "platform/output.h"
#include "platform/process.h"
#include "tls/tls.h"

namespace {

// The status a shell shows for a program ended by a closed pipe (128 + SIGPIPE).
constexpr int kReaderGone = 141;

// Output that did not reach its reader outweighs every other outcome: a
// reader that went away ends the run quietly, a failed write is an error.
int withOutputLoss(int status, const tessaro::platform::StandardOutput& sink) {
  using tessaro::platform::OutputLoss;
  switch (sink.loss()) {
    case OutputLoss::None:
      return status;
    case OutputLoss::ReaderGone:
      return kReaderGone;
    case OutputLoss::Failed:
      std::cerr << "tessaro: standard output: " << sink.reason() << "\n";
      std::cerr.flush();
      return 1;
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  tessaro::tls::initOpenSSL();
  std::ios::sync_with_stdio(false);
  // The root data outlives the run: freeing its thousands of entries at exit
  // is wasted work, so the process ends (std::exit) without tearing it down.
  std::shared_ptr<const tessaro::RootData> roots;
  int status;
  {
    tessaro::platform::UTF8Console console;
    tessaro::platform::StandardOutput sink;
    std::streambuf* standard = std::cout.rdbuf(&sink);
    std::vector<std::string> args = tessaro::platform::arguments(argc, argv);
    status = tessaro::run(args, std::cout, std::cerr, &roots);
    std::cout.flush();
    status = withOutputLoss(status, sink);
    std::cout.rdbuf(standard);
  }
  // After an interrupt the targets still running are abandoned, not torn down.
  if (tessaro::platform::interruptSignal()) std::_Exit(status);
  std::exit(status);
}
