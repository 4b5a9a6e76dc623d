#include <dlfcn.h>

#include "platform/library.h"

namespace tessaro::platform {

Result<std::unique_ptr<SharedLibrary>> SharedLibrary::open(const std::vector<std::string>& names) {
  std::string last = "no library name given";
  for (const auto& n : names) {
    if (void* h = dlopen(n.c_str(), RTLD_NOW | RTLD_LOCAL)) {
      Result<std::unique_ptr<SharedLibrary>> r;
      r.value.reset(new SharedLibrary(h));
      return r;
    }
    const char* e = dlerror();
    last = e ? e : "cannot load " + n;
  }
  return failure<std::unique_ptr<SharedLibrary>>(last);
}

SharedLibrary::~SharedLibrary() { dlclose(handle_); }

void* SharedLibrary::symbol(const char* name) const { return dlsym(handle_, name); }

}  // namespace tessaro::platform
