// The analysis record: everything one run learns about its target, and the
// JSON form of it. Field order is output order; fields in lower camel case
// are internal and never leave memory. Each module fills the fields that
// belong to it and only reads the others.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/writer.h"
#include "messages/messages.h"
#include "x509/certificate.h"

namespace tessaro {

// Which root data a run used.
struct DataInfo {
  std::string Version;
  std::string Origin;  // "embedded", "cache" or "downloaded"
  std::string Note;    // omitted when empty; always English
  NoteKey note;        // internal: Note in the message table
};

// One cipher suite the server accepted.
struct SuiteInfo {
  std::string Name;     // IANA name
  std::string OpenSSL;  // "openssl", the name OpenSSL and its configurations use
  std::string Code;     // "0xC02F"
  std::string Kex;      // "key_exchange": "ECDHE", "DHE", "RSA"; empty for TLS 1.3
  bool FS = false;      // "forward_secrecy"
  std::string Mode;     // "cipher": "AEAD", "CBC", "RC4", "NULL"
};

// What the server offered in the probe.
struct Served {
  std::string Host;
  std::string Port;
  std::string Address;
  std::string Version;                // "tls_version"
  std::vector<std::string> Versions;  // "tls_versions"; null when no probe succeeded
  std::optional<bool> PQ;             // "post_quantum"; null when unset
  std::string Group;                  // "key_exchange"
  std::string ALPN;                   // omitted when empty
  // The enumeration, keyed by version name; each omitted when empty.
  std::map<std::string, std::vector<SuiteInfo>> Suites;      // "suites"
  std::map<std::string, bool> ServerOrder;                   // "server_order", versions with 2+ suites
  std::map<std::string, std::vector<std::string>> Groups;    // "groups"
  int64_t DHBits = 0;                 // "dh_bits": the smallest DH group of the DHE suites; omitted when 0
  std::optional<bool> OCSP;           // "ocsp_stapling"; omitted when no version probe succeeded
  std::vector<std::string> Untested;  // "untested_versions": probes the server never answered
  bool Partial = false;               // "enumeration_partial": some enumeration handshakes got no answer
  std::vector<std::string> ALPNAccepted;  // "alpn_accepted": each of h2, http/1.1 the server takes; omitted when empty
  std::vector<Cert> chain;            // internal: leaf first, as sent
};

struct CertInfo {
  std::string Name;
  std::string Issuer;
  std::string NotBefore;
  std::string NotAfter;
  std::string Key;
  std::string Sig;              // "signature"
  std::string SHA256;
  std::vector<std::string> SAN;  // omitted when empty
  bool SelfSig = false;          // "self_signed", omitted when false
};

struct AIAStep {
  std::string For;
  std::string URL;
  std::string Got;  // omitted when empty
  std::string Err;  // "error", omitted when empty
  Cert cert;        // internal
};

struct Coverage {
  std::string Family;
  std::string Version;
  std::string Label;
  std::string OnlineVerdict;     // "full": with the intermediates a client can download (AIA)
  std::string ServedVerdict;     // "served": with the certificates sent only
  std::vector<std::string> Why;  // omitted when empty
  std::string Root;              // omitted when empty
  std::string Connects;          // "yes", "no" or "unknown"; omitted for file targets
  std::string ConnectReason;     // "connect_reason": what they agree on, or why not; omitted when empty
  NoteKey connectKey;            // internal: the reason's key, for the report's language
  std::vector<NoteKey> whyKeys;  // internal: Why as keys

  // The verdict that counts for the family: online for the families that
  // download a missing intermediate themselves, served for the others.
  const std::string& countedVerdict() const;
  // Whether the version opens the site: trusted by `countedVerdict`, and a handshake
  // that is not known to fail (file targets: trust alone).
  bool works() const { return countedVerdict() == "trusted" && Connects != "no"; }
};

// A system version with a client row of its own that uses another version's
// store (Windows 7 ... 11 share the one Windows list): its own handshake.
struct SharedStoreVersion {
  std::string Family;
  std::string Version;
  std::string Label;
  std::string Store;          // version of the store whose verdicts it shares
  std::string Connects;       // as in Coverage
  std::string ConnectReason;  // "connect_reason"
  NoteKey connectKey;         // internal
};

// Versions a family summary names because of the handshake: trusted, but the
// handshake fails (`fam_no_connect`) or is not known (`fam_connect_unknown`).
struct HandshakeNote {
  std::string key;
  std::string versions;  // "Android 7.0–9"
  NoteKey reason;
};

struct FamilySummary {
  std::string Family;
  std::string Name;
  std::string Text;   // "summary"
  std::string State;  // "all", "some" or "none"
  std::vector<std::string> Handshake;  // "handshake": the notes below in the run's language; omitted when empty
  NoteKey key;        // internal
  std::vector<HandshakeNote> notes;  // internal
  // internal: the family's current list beside its releases, rendered
  // after `key` with the list's name in front; empty otherwise.
  NoteKey listKey;
};

struct ChainOption {
  std::vector<std::string> Path;
  int64_t Stores = 0;  // "trusted_on"
  bool AllSent = false;  // "served": the server sends every intermediate of it
  std::vector<Cert> certs;         // internal: the leaf and the intermediates
  std::vector<std::string> Roots;  // sorted
  std::vector<Cert> rootCerts;     // internal: the root certificates reached, in the order of Roots
};

struct Check {
  std::string Level;  // "ok", "warn", "bad" or "info"
  std::string Text;   // always English
  NoteKey key;        // internal
  std::optional<int64_t> Days;  // "days": the days left, on the expiry checks
  bool Ignored = false;         // "ignored": named by -ignore, so left out of -fail-on; omitted when false
};

struct CTCert {
  std::string SHA256;
  bool Revoked = false;  // omitted when false
  std::string Issuer;
  std::optional<std::vector<std::string>> Names;  // null when the answer had none, [] when it had an empty list
  std::string NotBefore;
  std::string NotAfter;
};

struct CTReport {
  std::string Domain;
  std::string Source;
  std::vector<CTCert> Certs;                // "valid_certificates"; null when empty
  std::map<std::string, int64_t> Issuers;  // keys in byte order; {} when empty
  std::vector<std::string> Names;          // null when empty
  std::string Error;                       // omitted when empty
  bool Cut = false;                        // "cut": more certificates than were read; omitted when false
};

// One item of the -require gate (or the -fail-on level).
struct Requirement {
  std::string Item;                  // as written
  bool Holds = false;                // always written
  std::vector<std::string> Failing;  // labels of the failing store versions (check keys for -fail-on)
};

struct Analysis {
  std::string Version;
  std::string Time;                      // the run's local time as text, from ranAt
  std::string Target;
  DataInfo Data;                         // "root_data"
  std::string Source;                    // "file" or "server"
  std::optional<tessaro::Served> Server;  // "server": what the probe found; omitted for files
  CertInfo Leaf;
  std::vector<CertInfo> Chain;           // "served_chain"
  bool Incomplete = false;               // "chain_incomplete"
  std::vector<AIAStep> AIA;              // omitted when empty
  std::vector<tessaro::Coverage> Coverage;
  std::vector<FamilySummary> Families;   // "who_is_left_out"
  std::vector<ChainOption> Chains;       // "chains", omitted when empty
  std::vector<Check> Checks;
  std::vector<std::string> CAA;          // omitted when empty
  std::string CAAErr;                    // "caa_error", omitted when empty
  std::optional<bool> KeyMatch;          // "key_matches", omitted when no -key
  std::string FixWritten;                // "fix_written", omitted when empty
  std::optional<CTReport> CT;            // "certificate_transparency", omitted when no lookup
  std::vector<Requirement> Required;     // "required", omitted when no gate was asked for
  std::vector<SharedStoreVersion> SharedStoreVersions;  // "other_versions", server targets; omitted when empty
  std::string Name;                      // "name": -name or the name after a batch target; omitted when empty
  // "skipped": the steps that would have sent something and were not made
  // ("root_data_update", "aia"), with -no-network; omitted when empty.
  std::vector<std::string> Skipped;

  int64_t ranAt = 0;        // internal: the run's time, seconds since the Unix epoch
  bool caaLookedUp = false;  // internal: CAA was asked for the name (CAA or CAAErr holds the answer)
  std::string caaFoundAt;   // internal: the name whose CAA records were found
  Cert leafCert;            // internal: the leaf, the first of `sentChain`
  std::string targetKind;   // internal: "root" or "ca" when the leaf is itself a CA, else empty
  // internal: where the chain climbs no further although its issuer is at
  // hand by name (a store root, a certificate sent or downloaded): the
  // certificate and that issuer, whose key does not verify its signature.
  std::string unsignedChild, unsignedBy;
  int64_t warnDays = 30;    // internal: -warn-days, fewer days left than this warn
  std::vector<Cert> sentChain;       // internal: from the file or the server, leaf first
  std::vector<Cert> completedChain;  // internal: leaf, the rest sent after it, then AIA downloads
};

CertInfo certInfo(const Certificate& c);
// One line per enumerated version: "TLS 1.2: 4 suites, all forward secret,
// AEAD only; server order: yes; groups: X25519, P-256", in `lang`.
std::vector<std::string> suiteSummary(const Served& s, const std::string& lang);

json::Value toJSON(const Analysis& a);
// The record as indented JSON text, without a final line end.
std::string recordJSON(const Analysis& a);

}  // namespace tessaro
