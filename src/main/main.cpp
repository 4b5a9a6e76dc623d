#include <iostream>

#include "main/run.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  tessaro::platform::UTF8Console console;
  std::vector<std::string> args = tessaro::platform::arguments(argc, argv);
  int status = tessaro::run(args, std::cout, std::cerr);
  std::cout.flush();
  return status;
}
