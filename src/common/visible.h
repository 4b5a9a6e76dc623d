// Texts taken from certificates and servers may carry characters that do not
// show as themselves: controls that move a terminal's cursor, bidirectional
// controls that make "\u202e1R tpyrcnE s'teL" read as "Let's Encrypt R1",
// and invisible format characters that hide inside a name. Every output that
// shows such text to people (the terminal report, the HTML report) makes
// them visible escapes with this one rule.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessaro {

// C0, DEL, C1, bidirectional controls and invisible format characters.
bool hiddenCodePoint(uint32_t cp);

// The text with every hidden code point as \xNN (below U+0080), \uNNNN or
// \UNNNNNNNN, and every byte that is not UTF-8 as \xNN.
std::string visible(std::string_view s);

}  // namespace tessaro
