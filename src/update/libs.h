// The functions of libarchive and librnp that the self-update uses, loaded
// when an update runs (common/lazylib.h).
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <rnp/rnp.h>

#include <string>

#include "common/lazylib.h"

namespace tessaro::update {

#define TESSARO_ARCHIVE_FUNCTIONS(X)                                                                          \
  X(read_new, archive_read_new) X(read_free, archive_read_free)                                                 \
  X(support_filter_gzip, archive_read_support_filter_gzip) X(support_format_tar, archive_read_support_format_tar) \
  X(open_memory, archive_read_open_memory) X(filter_code, archive_filter_code)                                 \
  X(next_header, archive_read_next_header) X(read_data, archive_read_data)                                      \
  X(error_string, archive_error_string) X(entry_pathname, archive_entry_pathname)                               \
  X(entry_filetype, archive_entry_filetype)

#define TESSARO_RNP_FUNCTIONS(X)                                                                              \
  X(ffi_create, rnp_ffi_create) X(ffi_destroy, rnp_ffi_destroy) X(input_from_memory, rnp_input_from_memory)   \
  X(input_destroy, rnp_input_destroy) X(import_keys, rnp_import_keys)                                          \
  X(get_public_key_count, rnp_get_public_key_count) X(op_verify_detached_create, rnp_op_verify_detached_create) \
  X(op_verify_destroy, rnp_op_verify_destroy) X(op_verify_execute, rnp_op_verify_execute)                      \
  X(op_verify_get_signature_count, rnp_op_verify_get_signature_count)                                          \
  X(op_verify_get_signature_at, rnp_op_verify_get_signature_at)                                                \
  X(op_verify_signature_get_status, rnp_op_verify_signature_get_status)                                        \
  X(op_verify_signature_get_handle, rnp_op_verify_signature_get_handle)                                        \
  X(signature_get_type, rnp_signature_get_type) X(signature_handle_destroy, rnp_signature_handle_destroy)      \
  X(buffer_destroy, rnp_buffer_destroy) X(result_to_string, rnp_result_to_string)

struct ArchiveApi {
  TESSARO_ARCHIVE_FUNCTIONS(TESSARO_LAZY_MEMBER)
};
struct RnpApi {
  TESSARO_RNP_FUNCTIONS(TESSARO_LAZY_MEMBER)
};

// The tables, or null with the reason when the library cannot be loaded.
const ArchiveApi* archiveApi(std::string& error);
const RnpApi* rnpApi(std::string& error);

}  // namespace tessaro::update
