// Certificate Transparency: the certificates issued for the domain, from the
// Cert Spotter issuances API.
#pragma once

#include <string>

#include "common/result.h"
#include "record/record.h"

namespace tessaro {

CTReport lookupCT(const std::string& host, Duration timeout);
std::string baseDomain(const std::string& host);
std::string issuerOrg(const std::string& issuerName);

}  // namespace tessaro
