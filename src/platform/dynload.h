// Libraries of the system loaded when a run first needs them, so that a run
// that never downloads anything does not pay for loading them at start. Only
// builds with TESSARO_LAZY_LIBS use this; the others link the libraries.
#pragma once

#include <string>

namespace tessaro::platform {

// Opens a library by its file name as the system installs it ("libcurl.so.4"),
// found by the system's own library search only: a name with a path in it is
// refused, so nothing is loaded from the current folder or a path a user
// chose. Null, with `error` set, when it cannot be loaded.
void* openSystemLibrary(const char* fileName, std::string& error);

// A function of a library opened above; null when the library lacks it.
void* librarySymbol(void* library, const char* name);

}  // namespace tessaro::platform
