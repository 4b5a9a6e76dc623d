#include "update/update.h"

namespace tessaro {

Error runUpdate() { return "self-update not available in this build"; }

}  // namespace tessaro
