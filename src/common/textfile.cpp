#include "common/textfile.h"

namespace tessaro {

TextStart dropByteOrderMark(std::string& bytes) {
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) bytes.erase(0, 3);
  if (bytes.rfind("\xFF\xFE", 0) == 0 || bytes.rfind("\xFE\xFF", 0) == 0) return TextStart::UTF16;
  return TextStart::Plain;
}

std::string utf16Refusal(const std::string& what) { return what + " is UTF-16 text: save it as UTF-8"; }

}  // namespace tessaro
