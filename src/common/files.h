// Whole-file writes: files are written whole, created or truncated.
#pragma once

#include <string>

#include "common/result.h"

namespace tessaro {

// Writes `text` to `path` with permission bits `mode` (before the umask).
// Errors name the path and the system's reason.
Error writeWholeFile(const std::string& path, const std::string& text, unsigned mode);

}  // namespace tessaro
