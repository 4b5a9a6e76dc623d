// Text files as Windows editors save them (Notepad, PowerShell 5.1): with a
// byte order mark before the text.
#pragma once

#include <string>

namespace tessaro {

enum class TextStart { Plain, UTF16 };

// Drops a UTF-8 byte order mark from the start of `bytes`; UTF16 when they
// start with a UTF-16 one (little or big endian), which is left in place.
TextStart dropByteOrderMark(std::string& bytes);

// Why a UTF-16 file is refused: "<what> is UTF-16 text: save it as UTF-8".
std::string utf16Refusal(const std::string& what);

}  // namespace tessaro
