// Whether a system's default TLS client completes a handshake with the
// server: the server's accepted versions, suites and groups (as the probe
// saw them) against what the system's client row says it offers. Pure: no
// I/O. A fact the decision needs and neither side states gives "unknown".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "messages/messages.h"
#include "record/record.h"
#include "store/clients.h"

namespace tessaro {

// What the server accepts. A version listed in `versions` with no entry in
// `suites` (or `groups`) has suites (groups) that are not known.
struct ServerOffer {
  std::vector<uint16_t> versions;                       // 0x0301 .. 0x0304
  std::map<uint16_t, std::vector<std::string>> suites;  // per version, IANA names
  std::map<uint16_t, std::vector<uint16_t>> groups;     // per version, NamedGroup codes (ECDHE below TLS 1.3)
  std::optional<int> dheBits;                           // DH size of the DHE suites
  std::string key;  // the leaf's key description ("RSA 2048", "ECDSA P-256"); empty: not known
  // Some enumeration handshakes went unanswered: a suite or group missing
  // from the lists may still be accepted, so their absence proves nothing.
  bool partial = false;
  std::vector<uint16_t> untested;  // versions whose probe got no answer: maybe accepted
  // Versions whose server picks by its own order; `suites` is then in that order.
  std::vector<uint16_t> serverOrder;
};

struct Handshake {
  std::string Connects;  // "yes", "no" or "unknown"
  NoteKey Reason;        // what they agree on, why not, or what is not known
  uint16_t Version = 0;  // with "yes": the version they agree on
  std::string Suite;     // with "yes", when it is certain which one
  std::string Group;     // display name, empty for RSA key transport
};

// What the probe's record says the server accepts; `leafKey` is the leaf's key description.
ServerOffer serverOffer(const Served& served, const std::string& leafKey);

Handshake negotiate(const ServerOffer& server, const ClientRow& client);
// The decision when the data set has no row for the system.
Handshake noClientRow();

// Version code of "TLS 1.2" (the probe's names) or "TLSv1.2" (clients.json); 0 when neither.
uint16_t versionCode(const std::string& name);
// "TLS 1.2" for 0x0303.
std::string versionText(uint16_t code);
// NamedGroup code of an IANA group name ("secp256r1", "x25519") or of its
// short name ("P-256", "X25519"); 0 when unknown.
uint16_t groupCode(const std::string& ianaName);
// Short display name of a group code ("P-256", "X25519", "ffdhe2048").
std::string groupText(uint16_t code);

}  // namespace tessaro
