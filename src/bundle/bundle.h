// The root data in force for a run: the embedded set, a newer signed bundle
// from the cache, or a newer signed bundle downloaded now (at most daily).
#pragma once

#include <string>

#include "analysis/record.h"
#include "common/result.h"
#include "store/store.h"

namespace tessaro {

struct RootData {
  DataFiles files;
  DataInfo info;
};

RootData rootData(bool offline, Duration timeout);

}  // namespace tessaro
