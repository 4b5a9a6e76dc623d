// Whole-file writes: a file is written under a temporary name in its own
// folder, flushed to the disk and renamed into place, so a failed write
// leaves the old file, or none, and never a part of the new one.
#pragma once

#include <string>

#include "common/result.h"

namespace tessaro {

// Writes `text` to `path` with permission bits `mode` (before the umask).
// Errors name the file and the system's reason.
Error writeWholeFile(const std::string& path, const std::string& text, unsigned mode);

}  // namespace tessaro
