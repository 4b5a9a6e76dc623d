// Per-user installation and the double-click start. Real on Windows; other
// systems refuse -install/-uninstall and never see a console of their own.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace tessaro {

// The program's entry points, bound to the running system.
std::string installDir();
Error install();
Error uninstall();
bool windowsOwnConsole();
void doubleClick();

// Everything installation needs from Windows, behind one seam so that the
// PATH rules and the copy-and-rename install run against a fake elsewhere.
// Paths and texts are UTF-8. The file operations have defaults that work on
// the real file system of any platform.
struct WindowsSystem {
  virtual ~WindowsSystem() = default;

  // An environment variable, nullopt when it is not set.
  virtual std::optional<std::string> getEnv(const std::string& name) = 0;
  // The full path of the running program's file.
  virtual Result<std::string> executablePath() = 0;
  // The first word of the command line, as the program was started.
  virtual std::string commandWord() = 0;
  // HKCU\Environment "Path" of type REG_SZ or REG_EXPAND_SZ, unexpanded;
  // nullopt when the value does not exist.
  virtual Result<std::optional<std::string>> readUserPath() = 0;
  // Writes HKCU\Environment "Path" as REG_EXPAND_SZ.
  virtual Error writeUserPath(const std::string& value) = 0;
  // Tells running programs (Explorer) that the environment changed.
  virtual void broadcastEnvironmentChange() = 0;
  // Processes attached to this console; 0 when the call fails.
  virtual unsigned consoleProcessCount() = 0;

  // Deletes `file` once no process runs it any more (a running program's
  // file can be renamed, not deleted); gives up after a while.
  virtual Error deleteAfterExit(const std::string& file) = 0;

  virtual Error createFolders(const std::string& dir);
  virtual bool exists(const std::string& path);
  // Copies all bytes of `from` into `to`, created or truncated.
  virtual Error copyFile(const std::string& from, const std::string& to);
  virtual Error removeFile(const std::string& path);
  // Removes an empty folder.
  virtual Error removeFolder(const std::string& dir);
  virtual Error renameFile(const std::string& from, const std::string& to);
  // Names in the folder; empty when it is empty, missing or unreadable.
  virtual std::vector<std::string> listFolder(const std::string& dir);
};

// LOCALAPPDATA\Programs\Quillmark, made absolute against the current folder.
std::string installDir(WindowsSystem& sys);
// The install folder joined with "tessaro.exe".
std::string installedPath(WindowsSystem& sys);
// The user PATH; a missing value is the empty text.
Result<std::string> userPath(WindowsSystem& sys);
// Writes the user PATH and broadcasts the change.
Error setUserPath(WindowsSystem& sys, const std::string& path);
// True when one ";"-separated entry names `folder` (surrounding white space
// and trailing backslashes ignored, letter case folded).
bool pathHas(const std::string& pathText, const std::string& folder);
// True when the running program is the installed file.
bool isInstalledHere(WindowsSystem& sys);
Error install(WindowsSystem& sys);
Error uninstall(WindowsSystem& sys);
// True when the program is alone on its console (Windows made it for a double click).
bool windowsOwnConsole(WindowsSystem& sys);
void doubleClick(WindowsSystem& sys, std::istream& in, std::ostream& out);
void explainAndWait(WindowsSystem& sys, std::istream& in, std::ostream& out);

// Unicode simple case folding of UTF-8 text (the common scripts; see install.cpp).
std::string foldCase(const std::string& text);
bool equalFold(const std::string& a, const std::string& b);
// Removes Unicode white space at both ends.
std::string trimSpace(const std::string& text);
// The host of the maker's web site, used in the usage examples.
std::string exampleHost();

}  // namespace tessaro
