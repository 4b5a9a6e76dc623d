#include <cstdlib>
#include <iostream>

#include "main/run.h"
#include "platform/process.h"
#include "tls/tls.h"

int main(int argc, char** argv) {
  tessaro::tls::initOpenSSL();
  std::ios::sync_with_stdio(false);
  // The root data outlives the run: freeing its thousands of entries at exit
  // is wasted work, so the process ends (std::exit) without tearing it down.
  std::shared_ptr<const tessaro::RootData> roots;
  int status;
  {
    tessaro::platform::UTF8Console console;
    std::vector<std::string> args = tessaro::platform::arguments(argc, argv);
    status = tessaro::run(args, std::cout, std::cerr, &roots);
    std::cout.flush();
  }
  std::exit(status);
}
