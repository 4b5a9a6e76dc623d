// What the target argument names, decided before any connection: a
// certificate file, a server (host and port), or a mistake the user can fix.
#pragma once

#include <string>
#include <utility>

#include "tls/starttls.h"

namespace tessaro {

// The schemes a target may begin with, and the port each implies. A small
// table, so that a further protocol is one more row.
struct TargetScheme {
  const char* name;  // lower case, without "://"
  const char* port;
  tls::Starttls starttls = tls::Starttls::None;  // the protocols that start in plain text
  bool web = true;                               // false: mail, directory, chat, database or FTP: no ALPN offer
};
// The row of a scheme name (any case), or null.
const TargetScheme* findScheme(const std::string& name);

enum class PathKind { None, File, Folder };
// What a filesystem entry of that name is.
PathKind pathKind(const std::string& path);

struct Target {
  enum class Kind { File, Server, Error };
  Kind kind = Kind::Error;
  std::string host, port;                // Server
  const TargetScheme* scheme = nullptr;  // Server, when written with a scheme
  std::string error;                     // Error: the text after "tessaro: "
  int status = 0;                        // Error: 1 for a missing file, 2 for a usage error
};

// `onDisk` is what a filesystem entry of that name is, if any.
Target classifyTarget(const std::string& text, PathKind onDisk);

// A DNS name (-name, or the name written after a target of a batch), not an address.
bool hostName(std::string name);

// True when the text can only mean a file: a path separator, a leading "."
// or "~", or a certificate or key file extension.
bool looksLikePath(const std::string& text);

// Host and port of a server target; an "https://" or "http://" prefix, a
// path, query and fragment are dropped; the port is "443" when none is given.
std::pair<std::string, std::string> splitTarget(std::string target);

}  // namespace tessaro
