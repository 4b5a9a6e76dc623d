// Self-update: newest release, OpenPGP signature check, safe swap of the program file.
#pragma once

#include <cstddef>
#include <string>

#include "common/result.h"

namespace tessaro {

Error runUpdate();

}  // namespace tessaro
