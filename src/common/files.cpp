#include "common/files.h"

#include "platform/files.h"

namespace tessaro {

Error writeWholeFile(const std::string& path, const std::string& text, unsigned mode) {
  return platform::writeFile(path, text, mode);
}

}  // namespace tessaro
