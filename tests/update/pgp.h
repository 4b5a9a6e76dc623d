// Test-side OpenPGP and archive helpers: a signing key made at test time
// (librnp), detached armoured signatures, and tar.gz archives (libarchive).
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <rnp/rnp.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace testpgp {

class Key {
 public:
  explicit Key(const std::string& uid) : uid_(uid) {
    if (rnp_ffi_create(&ffi_, "GPG", "GPG")) throw std::runtime_error("rnp_ffi_create");
    std::string keyParams = R"({"primary":{"type":"EDDSA","userid":")" + uid + R"(","usage":["sign"],"expiration":0}})";
    char* results = nullptr;
    if (rnp_generate_key_json(ffi_, keyParams.c_str(), &results)) throw std::runtime_error("rnp_generate_key_json");
    rnp_buffer_destroy(results);
    rnp_key_handle_t key = handle();
    rnp_output_t out = nullptr;
    rnp_output_to_memory(&out, 0);
    rnp_key_export(key, out, RNP_KEY_EXPORT_ARMORED | RNP_KEY_EXPORT_PUBLIC | RNP_KEY_EXPORT_SUBKEYS);
    publicBlock_ = take(out);
    rnp_key_handle_destroy(key);
  }
  // An existing key, from its armoured secret block (the test build's release key).
  Key(const std::string& uid, const std::string& secretBlock) : uid_(uid) {
    if (rnp_ffi_create(&ffi_, "GPG", "GPG")) throw std::runtime_error("rnp_ffi_create");
    rnp_input_t in = nullptr;
    rnp_input_from_memory(&in, (const uint8_t*)secretBlock.data(), secretBlock.size(), false);
    int rc = rnp_import_keys(ffi_, in, RNP_LOAD_SAVE_SECRET_KEYS | RNP_LOAD_SAVE_PUBLIC_KEYS, nullptr);
    rnp_input_destroy(in);
    if (rc) throw std::runtime_error("rnp_import_keys");
  }
  ~Key() { rnp_ffi_destroy(ffi_); }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  const std::string& publicBlock() const { return publicBlock_; }

  std::string sign(const std::string& data) const {
    rnp_input_t in = nullptr;
    rnp_output_t out = nullptr;
    rnp_op_sign_t op = nullptr;
    rnp_input_from_memory(&in, (const uint8_t*)data.data(), data.size(), false);
    rnp_output_to_memory(&out, 0);
    rnp_key_handle_t key = handle();
    if (rnp_op_sign_detached_create(&op, ffi_, in, out) || rnp_op_sign_add_signature(op, key, nullptr) ||
        rnp_op_sign_set_armor(op, true) || rnp_op_sign_execute(op))
      throw std::runtime_error("signing failed");
    rnp_op_sign_destroy(op);
    rnp_key_handle_destroy(key);
    rnp_input_destroy(in);
    return take(out);
  }

 private:
  rnp_key_handle_t handle() const {
    rnp_key_handle_t key = nullptr;
    if (rnp_locate_key(ffi_, "userid", uid_.c_str(), &key) || !key) throw std::runtime_error("key not found");
    return key;
  }
  static std::string take(rnp_output_t out) {
    uint8_t* buf = nullptr;
    size_t len = 0;
    rnp_output_memory_get_buf(out, &buf, &len, false);
    std::string s((const char*)buf, len);
    rnp_output_destroy(out);
    return s;
  }
  std::string uid_;
  rnp_ffi_t ffi_ = nullptr;
  std::string publicBlock_;
};

struct Entry {
  std::string name, content;
  bool dir = false, symlink = false;
};

// A tar archive of the entries, gzip-compressed unless `plain`.
inline std::string tarGz(const std::vector<Entry>& entries, bool plain = false) {
  size_t cap = 1 << 16;
  for (auto& e : entries) cap += e.content.size() + 1024;
  std::string buf(cap, '\0');
  size_t used = 0;
  archive* a = archive_write_new();
  if (!plain) archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_memory(a, buf.data(), buf.size(), &used);
  for (auto& e : entries) {
    archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.name.c_str());
    if (e.dir) {
      archive_entry_set_filetype(en, AE_IFDIR);
      archive_entry_set_perm(en, 0755);
    } else if (e.symlink) {
      archive_entry_set_filetype(en, AE_IFLNK);
      archive_entry_set_symlink(en, e.content.c_str());
      archive_entry_set_perm(en, 0777);
    } else {
      archive_entry_set_filetype(en, AE_IFREG);
      archive_entry_set_perm(en, 0755);
      archive_entry_set_size(en, (la_int64_t)e.content.size());
    }
    archive_write_header(a, en);
    if (!e.dir && !e.symlink) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(en);
  }
  archive_write_close(a);
  archive_write_free(a);
  buf.resize(used);
  return buf;
}

}  // namespace testpgp
