// Shared libraries loaded at run time, for dependencies that only some runs
// need (dlopen / LoadLibrary).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/result.h"

namespace tessaro::platform {

class SharedLibrary {
 public:
  // The first of `names` that loads ("libcurl.so.4", "libcurl-4.dll"); the
  // error lists what the system said about the last one.
  static Result<std::unique_ptr<SharedLibrary>> open(const std::vector<std::string>& names);
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // The address of an exported function or object; null when it is missing.
  void* symbol(const char* name) const;

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace tessaro::platform
