// PEM blocks and standard Base64, with the rules of RFC 7468 as common
// decoders apply them: a block whose body does not decode is skipped.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "x509/certificate.h"

namespace tessaro::pem {

struct Block {
  std::string type;
  std::map<std::string, std::string> headers;  // "Proc-Type: 4,ENCRYPTED" and the like
  Bytes bytes;
};

// Next block at or after the start of `rest`; advances `rest` past it.
std::optional<Block> next(ByteView& rest);
// Standard alphabet with "=" fill; line ends are ignored. nullopt on bad input.
std::optional<Bytes> base64Decode(std::string_view text);
std::string base64Encode(ByteView data);

}  // namespace tessaro::pem
