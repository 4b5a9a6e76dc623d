#include <windows.h>

#include "platform/library.h"
#include "platform/user.h"
#include "platform/wide_windows.h"

namespace tessaro::platform {

Result<std::unique_ptr<SharedLibrary>> SharedLibrary::open(const std::vector<std::string>& names) {
  std::string last = "no library name given";
  for (const auto& n : names) {
    // Only the program's folder and the system folder: never the current one.
    HMODULE h = LoadLibraryExW(widen(n).c_str(), nullptr,
                               LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (h) {
      Result<std::unique_ptr<SharedLibrary>> r;
      r.value.reset(new SharedLibrary(reinterpret_cast<void*>(h)));
      return r;
    }
    last = n + ": " + systemMessage(GetLastError());
  }
  return failure<std::unique_ptr<SharedLibrary>>(last);
}

SharedLibrary::~SharedLibrary() { FreeLibrary(reinterpret_cast<HMODULE>(handle_)); }

void* SharedLibrary::symbol(const char* name) const {
  return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
}

}  // namespace tessaro::platform
