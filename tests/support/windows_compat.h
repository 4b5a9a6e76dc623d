// The few POSIX calls the unit tests make, for their Windows builds (forced
// into every test source of a cross build; empty elsewhere).
#pragma once

#ifdef _WIN32
#include <cstdlib>
#include <ctime>

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && std::getenv(name)) return 0;
  return _putenv_s(name, value);
}
inline int unsetenv(const char* name) { return _putenv_s(name, ""); }
inline time_t timegm(struct tm* tm) { return _mkgmtime(tm); }
#endif
