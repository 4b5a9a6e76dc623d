// The answer to a double click in Explorer: offer the installation, or
// explain that this is a command-line program, and keep the window open.
#include <istream>
#include <ostream>

#include "build_settings.h"
#include "install/install.h"

namespace tessaro {

namespace {

std::string readLine(std::istream& in) {
  std::string line;
  if (!std::getline(in, line)) return "";  // end of input reads as the empty answer
  return line;
}

// Last element of a path written with either separator.
std::string baseName(std::string p) {
  while (!p.empty() && (p.back() == '\\' || p.back() == '/')) p.pop_back();
  size_t slash = p.find_last_of("\\/");
  if (slash != std::string::npos) p = p.substr(slash + 1);
  return p.empty() ? "tessaro" : p;
}

bool acceptsInstall(const std::string& answer) {
  std::string a = foldCase(trimSpace(answer));
  return a.empty() || a == "y" || a == "yes" || a == "s" || a == "si" || a == "s\xC3\xAC";
}

}  // namespace

std::string exampleHost() {
  std::string host = settings::website;
  if (size_t scheme = host.find("://"); scheme != std::string::npos) host = host.substr(scheme + 3);
  if (size_t end = host.find_first_of("/?#"); end != std::string::npos) host = host.substr(0, end);
  return host;
}

void explainAndWait(WindowsSystem& sys, std::istream& in, std::ostream& out) {
  std::string name = baseName(sys.commandWord());
  out << "\n" << name << " is a command-line program: it needs a target to check.\n\n"
      << "Open a terminal (on Windows a Command Prompt) and type for example:\n\n"
      << "    " << name << " " << exampleHost() << "\n    " << name << " -help\n\n";
  if (windowsOwnConsole(sys)) {
    out << "Press Enter to close this window." << std::flush;
    readLine(in);
  }
  out.flush();
}

void doubleClick(WindowsSystem& sys, std::istream& in, std::ostream& out) {
  if (isInstalledHere(sys)) {
    explainAndWait(sys, in, out);
    return;
  }
  out << "\ntessaro is a command-line program.\n\n"
      << "Install it so that you can type \"tessaro\" in any Command Prompt, like ping?\n"
      << "It goes into " << installDir(sys) << ", for your user only, no administrator rights. [Y/n] "
      << std::flush;
  if (!acceptsInstall(readLine(in))) {
    explainAndWait(sys, in, out);
    return;
  }
  if (Error e = install(sys)) {
    out << "\ninstallation failed: " << *e << "\n";
  } else {
    out << "\nInstalled. Close ALL terminal windows (Windows Terminal included: its new tabs keep the old PATH),\n"
        << "open a new one and type for example:\n\n"
        << "    tessaro " << exampleHost() << "\n    tessaro -help\n\n"
        << "To remove it: tessaro -uninstall\n";
  }
  out << "\nPress Enter to close this window." << std::flush;
  readLine(in);
}

}  // namespace tessaro
