// A table of a library's functions: resolved from the system's copy of the
// library when first asked for (TESSARO_LAZY_LIBS), or the linked functions
// themselves. Each user lists its functions once, as an X macro of
// (member, symbol) pairs.
#pragma once

#include <string>

#ifdef TESSARO_LAZY_LIBS
#include "platform/dynload.h"
#endif

#ifdef TESSARO_LAZY_LIBS
namespace tessaro::lazylib {

template <class Api>
struct Loaded {
  Api api{};
  std::string error;  // empty when every function was found
};

// Function pointer of `name` in `lib`, or null with the error noted (the first one kept).
template <class Fn>
Fn find(void* lib, const char* name, std::string& error) {
  auto fn = reinterpret_cast<Fn>(platform::librarySymbol(lib, name));
  if (!fn && error.empty()) error = std::string("the library lacks ") + name;
  return fn;
}

}  // namespace tessaro::lazylib
#endif

// Declares the members of an API table: TESSARO_LAZY_MEMBERS(LIST) inside a struct.
#define TESSARO_LAZY_MEMBER(member, symbol) decltype(&::symbol) member;

// Defines `const Api* fn(std::string& error)`: the table, or null with the
// reason when the library cannot be loaded.
#ifdef TESSARO_LAZY_LIBS
#define TESSARO_LAZY_FIND(member, symbol) \
  l.api.member = ::tessaro::lazylib::find<decltype(l.api.member)>(lib, #symbol, l.error);
#define TESSARO_LAZY_API(Api, fn, LIST, soname)                               \
  const Api* fn(std::string& error) {                                         \
    static const ::tessaro::lazylib::Loaded<Api> loaded = [] {                \
      ::tessaro::lazylib::Loaded<Api> l;                                      \
      void* lib = ::tessaro::platform::openSystemLibrary(soname, l.error);    \
      if (!lib) return l;                                                     \
      LIST(TESSARO_LAZY_FIND)                                                 \
      if (!l.error.empty()) l.error = std::string(soname) + ": " + l.error;  \
      return l;                                                               \
    }();                                                                      \
    if (!loaded.error.empty()) {                                              \
      error = loaded.error;                                                   \
      return nullptr;                                                         \
    }                                                                         \
    return &loaded.api;                                                       \
  }
#else
#define TESSARO_LAZY_DIRECT(member, symbol) &::symbol,
#define TESSARO_LAZY_API(Api, fn, LIST, soname) \
  const Api* fn(std::string&) {                 \
    static const Api api{LIST(TESSARO_LAZY_DIRECT)}; \
    return &api;                                \
  }
#endif
