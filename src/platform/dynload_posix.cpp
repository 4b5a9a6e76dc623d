#include <dlfcn.h>

#include <cstring>

#include "platform/dynload.h"

namespace tessaro::platform {

void* openSystemLibrary(const char* fileName, std::string& error) {
  if (!fileName || !*fileName || strchr(fileName, '/')) {
    error = std::string("not a library name: ") + (fileName ? fileName : "");
    return nullptr;
  }
  void* lib = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = dlerror();
    error = why ? why : std::string("cannot load ") + fileName;
  }
  return lib;
}

void* librarySymbol(void* library, const char* name) { return library ? dlsym(library, name) : nullptr; }

}  // namespace tessaro::platform
