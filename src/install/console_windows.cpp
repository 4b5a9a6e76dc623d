// The console side on Windows: who shares our console, the name we were
// started by, and the double-click dialogue on a console of our own.
#ifdef _WIN32

#include <windows.h>

#include <iostream>
#include <streambuf>

#include "install/system_windows.h"

namespace tessaro {

namespace {

// Reads the console as UTF-16 and hands out UTF-8, so an answer typed with
// accents (sì) arrives intact whatever the console's code page.
class ConsoleInput final : public std::streambuf {
 public:
  explicit ConsoleInput(HANDLE h) : handle_(h) {}

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    wchar_t wide[1024];
    DWORD n = 0;
    if (!ReadConsoleW(handle_, wide, 1024, &n, nullptr) || n == 0) return traits_type::eof();
    buffer_ = toUTF8(std::wstring_view(wide, n));
    setg(buffer_.data(), buffer_.data(), buffer_.data() + buffer_.size());
    return traits_type::to_int_type(*gptr());
  }

 private:
  HANDLE handle_;
  std::string buffer_;
};

}  // namespace

unsigned consoleProcessCount() {
  DWORD ids[4];
  return (unsigned)GetConsoleProcessList(ids, 4);
}

std::string commandLineFirstWord() {
  std::wstring_view line = GetCommandLineW();
  if (!line.empty() && line.front() == L'"') {
    line.remove_prefix(1);
    return toUTF8(line.substr(0, line.find(L'"')));
  }
  return toUTF8(line.substr(0, line.find_first_of(L" \t")));
}

void doubleClick() {
  SetConsoleOutputCP(CP_UTF8);
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode;
  if (in != INVALID_HANDLE_VALUE && GetConsoleMode(in, &mode)) {
    ConsoleInput buffer(in);
    std::istream console(&buffer);
    doubleClick(windowsSystem(), console, std::cout);
  } else {
    doubleClick(windowsSystem(), std::cin, std::cout);
  }
  std::cout.flush();
}

}  // namespace tessaro

#endif
