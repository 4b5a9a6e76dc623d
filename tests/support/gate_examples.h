// The gate's command lines as a reader copies them into a shell: those the
// README and the manual print, and one of each way to spell the gate.
#pragma once

#include <string>
#include <vector>

namespace testgate {

// The lines of `text` that start (after indentation) with "tessaro " and give -require.
std::vector<std::string> examplesIn(const std::string& text);

// One line per spelling: unquoted and quoted family:version, quoted >=, unquoted =.
std::vector<std::string> spellings();

// The items of the line's -require list, as the program should receive them.
std::vector<std::string> requireItems(const std::string& line);

// Where the JSON record names `item` in its "required" list, as the writer escapes it.
std::string jsonItem(const std::string& item);

// The folder's entries other than `kept`: files a redirection made.
std::vector<std::string> strayFiles(const std::string& dir, const std::vector<std::string>& kept);

}  // namespace testgate
