// The ordered list of findings about the certificate, its chain and the server.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"
#include "record/record.h"

namespace tessaro {

// From the record alone, CAA and the key match included (the input side
// asked for them). `host` is the name checked (empty for a file without
// -name). `now` in seconds since the Unix epoch. The expiry check warns
// below the record's `warnDays`.
std::vector<Check> checks(const Analysis& a, const std::string& host, int64_t now);
// Whether the name checked is a host name, not an address (or nothing): the
// name check, CAA and Certificate Transparency go by names only.
bool checkedByName(const std::string& host);
// A check whose text is the English rendering of its key.
Check makeCheck(const std::string& level, const std::string& key, std::vector<Arg> args = {});

}  // namespace tessaro
