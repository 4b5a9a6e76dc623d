#include "update/libs.h"

namespace tessaro::update {

TESSARO_LAZY_API(ArchiveApi, archiveApi, TESSARO_ARCHIVE_FUNCTIONS, TESSARO_ARCHIVE_SONAME)
TESSARO_LAZY_API(RnpApi, rnpApi, TESSARO_RNP_FUNCTIONS, TESSARO_RNP_SONAME)

}  // namespace tessaro::update
