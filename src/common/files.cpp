#include "common/files.h"

#include <atomic>

#include "platform/files.h"
#include "platform/process.h"

namespace tessaro {

namespace {

// Unique within the process (a batch writes reports from many threads) and
// between processes writing into one folder.
std::string temporaryName(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  return path + ".tmp" + std::to_string(platform::processId()) + "-" + std::to_string(counter++);
}

}  // namespace

Error writeWholeFile(const std::string& path, const std::string& text, unsigned mode) {
  std::string tmp = temporaryName(path);
  Error e = platform::writeFile(tmp, text, mode, true, path);
  if (!e) e = platform::replaceFile(tmp, path);
  if (e) platform::removeFile(tmp);
  return e;
}

}  // namespace tessaro
