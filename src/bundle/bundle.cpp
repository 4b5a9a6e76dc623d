#include "bundle/bundle.h"

namespace tessaro {

RootData rootData(bool, Duration) {
  auto [files, version] = embeddedFiles();
  RootData d;
  d.files = std::move(files);
  d.info = DataInfo{version, "embedded", ""};
  return d;
}

}  // namespace tessaro
