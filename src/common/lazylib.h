// A table of a library's functions: resolved from the system's copy of the
// library when first asked for (TESSARO_LAZY_LIBS), or the linked functions
// themselves. Each user lists its functions once, as an X macro of
// (member, symbol) pairs.
#pragma once

#include <string>

#ifdef TESSARO_LAZY_LIBS
#include <memory>

#include "platform/library.h"

namespace tessaro::lazylib {

template <class Api>
struct Loaded {
  std::unique_ptr<platform::SharedLibrary> library;  // kept loaded for the process
  Api api{};
  std::string error;  // empty when every function was found
};

// Function pointer of `name` in `lib`, or null with the error noted (the first one kept).
template <class Fn>
Fn find(const platform::SharedLibrary& lib, const char* name, std::string& error) {
  auto fn = reinterpret_cast<Fn>(lib.symbol(name));
  if (!fn && error.empty()) error = std::string("the library lacks ") + name;
  return fn;
}

}  // namespace tessaro::lazylib
#endif

// One member of an API table: LIST(TESSARO_LAZY_MEMBER) inside the struct.
#define TESSARO_LAZY_MEMBER(member, symbol) decltype(&::symbol) member;

// Defines `const Api* fn(std::string& error)`: the table, or null with the
// reason when the library cannot be loaded. The table is never destroyed, so
// the library is never closed: a thread it left running (libcurl's lookup for
// a transfer out of time) keeps its code, and its finalizers run at the very
// end as a linked library's do. (Closed by a static destructor, libgnutls's
// finalizer, under libcurl, gave the main thread dynamic TLS just before the
// leak check, which LeakSanitizer up to GCC 13 may misread and crash on.)
#ifdef TESSARO_LAZY_LIBS
#define TESSARO_LAZY_FIND(member, symbol) \
  l.api.member = ::tessaro::lazylib::find<decltype(l.api.member)>(*l.library, #symbol, l.error);
#define TESSARO_LAZY_API(Api, fn, LIST, soname)                               \
  const Api* fn(std::string& error) {                                         \
    static const auto& loaded = *new ::tessaro::lazylib::Loaded<Api>([] {     \
      ::tessaro::lazylib::Loaded<Api> l;                                      \
      auto lib = ::tessaro::platform::SharedLibrary::open({soname});          \
      if (!lib.ok()) {                                                        \
        l.error = *lib.error;                                                 \
        return l;                                                             \
      }                                                                       \
      l.library = std::move(lib.value);                                       \
      LIST(TESSARO_LAZY_FIND)                                                 \
      if (!l.error.empty()) l.error = std::string(soname) + ": " + l.error;  \
      return l;                                                               \
    }());                                                                     \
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
