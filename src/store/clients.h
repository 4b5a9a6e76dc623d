// The default TLS client of each system version, from clients.json of the data
// set in force: what the system's own TLS stack offers when an app changes
// nothing. A value the file leaves null stays unset; nothing is guessed for it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tessaro {

struct ClientRow {
  std::string Family;   // a store file's "os"
  std::string Version;  // a store file's "version" ("7.0", "ios13-macos10.15", "current"); Windows adds "7" ... "11"
  std::optional<std::string> MinTLS, MaxTLS;                   // "SSLv3", "TLSv1.0" ... "TLSv1.3"
  std::optional<bool> TLS13Default;                            // TLS 1.3 on without app settings
  std::optional<std::vector<std::string>> Suites12, Suites13;  // IANA suite names, client order
  std::optional<std::vector<std::string>> Groups;              // IANA group names, client order
  std::optional<bool> FFDHE;                                   // offers TLS_DHE_* suites
  std::optional<std::vector<std::string>> Sigalgs;             // IANA signature scheme names
  // Lists whose source states only part of them ("groups (partial)"): what
  // they hold is offered, what they lack may be offered too.
  std::vector<std::string> Partial;  // field names

  bool partial(const std::string& field) const;
};

// Decodes the text of clients.json. Rows without a family or version are
// left out; a field of the wrong type counts as null, so a damaged row
// yields "not known", never a guess. Not JSON at all: no rows.
std::vector<ClientRow> decodeClients(const std::string& text);

}  // namespace tessaro
