// What both reports show, decided once from the record: the rows, cells and
// marks that the terminal and the HTML page each print in their own layout.
#pragma once

#include <string>
#include <vector>

#include "record/record.h"

namespace tessaro {

// One line of the per-version table: a store version, or a version that
// shares another's store (its verdicts, its own handshake).
struct VersionRow {
  std::string label;
  const Coverage* verdicts = nullptr;
  std::string connects;
  const NoteKey* connectKey = nullptr;
  std::string connectReason;  // as stored, for a record without its key
  std::string why;            // the first reason, when not trusted online
};

struct RouterOSCell {
  std::string version;  // the label without "RouterOS "
  std::string verdict;  // the one RouterOS really gives
  bool withoutStore = false;
};

struct CaptiveBlock {
  bool shown = false;       // server targets only
  bool wholeChain = false;  // nothing to download behind the portal
  std::vector<std::string> lost;
};

// The verdict a reader sees first: "good", "warn" or "bad", its sentence,
// and the families some of whose versions do not trust the certificate.
struct Headline {
  std::string status;
  std::string text;
  std::vector<std::string> leftOut;
};

// One square of the trust map: a version as a reader sees it at a glance.
struct MapCell {
  std::string label;
  std::string verdict;        // the one that counts: "trusted", "ask" or "not-trusted"
  std::string connects;       // "yes", "no", "unknown"; empty when no handshake was judged
  std::string reason;         // why not trusted, or how it is trusted; may be empty
  std::string connectReason;  // the handshake's, in the report's language
};

// A family's squares, in the order of the per-version table.
struct MapRow {
  std::string family;
  std::string name;
  std::vector<MapCell> cells;
};

// A reason the map's legend explains, with the versions it stands for as
// runs of neighbouring squares ("Android 7.0 – Android 9").
struct MapReason {
  std::string text;
  std::vector<std::string> versions;
};

struct ReportView {
  Headline headline;
  std::vector<VersionRow> versions;
  bool connectColumns = false;  // the handshakes were judged (server targets)
  std::vector<RouterOSCell> routerOS;
  CaptiveBlock captive;
  std::vector<MapRow> trustMap;
  std::vector<MapReason> mapReasons;  // in the order the squares first show them
};

ReportView reportView(const Analysis& a, const std::string& lang);

const char* verdictMark(const std::string& verdict);
const char* connectMark(const std::string& connects);
const char* levelMark(const std::string& level);
// A note in `lang`, rendered again from its key; the stored text when it has none.
std::string rendered(const NoteKey& k, const std::string& stored, const std::string& lang);
// The origin of the root data ("embedded", "cache", "downloaded") in `lang`.
std::string originText(const std::string& origin, const std::string& lang);
// "1 version", "12 versions" in `lang`.
std::string versionCount(int64_t n, const std::string& lang);
// A family's name in `lang` where it is a word, not a product name ("Own roots").
std::string familyName(const FamilySummary& f, const std::string& lang);
// The mark of a headline's status.
const char* statusMark(const std::string& status);

}  // namespace tessaro
