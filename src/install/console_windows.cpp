// The double-click dialogue on Windows, on the console of our own: answers
// are read as UTF-16 from the console and handed over as UTF-8.
#ifdef _WIN32

#include <iostream>

#include "install/system_windows.h"
#include "platform/process.h"
#include "platform/user.h"

namespace tessaro {

unsigned consoleProcessCount() { return platform::consoleProcessCount(); }

std::string commandLineFirstWord() { return platform::commandWord(); }

void doubleClick() {
  platform::UTF8Console console;
  doubleClick(windowsSystem(), platform::consoleInput(), std::cout);
  std::cout.flush();
}

}  // namespace tessaro

#endif
