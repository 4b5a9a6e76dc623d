// Build-time: turns the root data folder into the prepared image that the
// program embeds (store/prepared.h), so a start reads it in place instead of
// decoding PEM and JSON.
//
//   tessaro_prepare_data <data folder> <output file>
//
// Every regular file of the folder is read, under its name relative to the
// folder, as the program's embedded set holds them. Built for the build host
// (also when the program itself is cross-compiled).
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include <openssl/crypto.h>

#include "store/prepared.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  // The image must not depend on the build machine's openssl.cnf.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
  if (argc != 3) {
    std::cerr << "usage: tessaro_prepare_data <data folder> <output file>\n";
    return 2;
  }
  fs::path data = argv[1], out = argv[2];
  tessaro::DataFiles files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(data, ec); !ec && it != fs::end(it); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::ifstream f(it->path(), std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    if (f.bad()) continue;  // a file that cannot be read is left out, as at run time
    files[fs::relative(it->path(), data).generic_string()] = ss.str();
  }
  if (ec || files.empty()) {
    std::cerr << "tessaro_prepare_data: no root data folder at " << data << "\n";
    return 1;
  }
  std::string image = tessaro::prepared::build(files);
  if (!tessaro::prepared::Image::open(image)) {
    std::cerr << "tessaro_prepare_data: the image does not read back\n";
    return 1;
  }
  fs::path tmp = out;
  tmp += ".tmp";
  {
    std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
    o << image;
    if (!o) {
      std::cerr << "tessaro_prepare_data: cannot write " << tmp << "\n";
      return 1;
    }
  }
  fs::rename(tmp, out, ec);
  if (ec) {
    std::cerr << "tessaro_prepare_data: cannot write " << out << ": " << ec.message() << "\n";
    return 1;
  }
  return 0;
}
