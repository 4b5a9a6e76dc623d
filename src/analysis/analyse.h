// The coverage analysis: per store version the online and served verdicts,
// the chain options ranked by coverage, the family summaries and the checks.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/result.h"
#include "fetch/aia.h"
#include "record/record.h"

namespace tessaro {

class RootData;

// Against the stores of `roots`. `beforeChecks`, when given, runs after the
// coverage and before the checks (the server probe's follow-ups finish there).
void analyse(Analysis& a, const RootData& roots, const std::string& host, const std::string& lang, Duration timeout,
             const std::function<void()>& beforeChecks = {}, Downloads downloads = Downloads::Allowed);
// Concatenated first 16 fingerprint characters of each certificate.
std::string chainKey(const std::vector<Cert>& certs);
std::vector<FamilySummary> summarise(const std::vector<Coverage>& coverage, const std::string& lang);
// With the handshake: a version counts when it `works`, and the summary
// notes the versions that are trusted but left out by the handshake (or
// whose handshake is not known). `others` share their family's single store.
std::vector<FamilySummary> summarise(const std::vector<Coverage>& coverage, const std::vector<OtherVersion>& others,
                                     const std::string& lang);
// A family summary's sentence in a language.
std::string summaryText(const FamilySummary& s, const std::string& lang);
// A handshake note of a family summary in a language.
std::string noteText(const handshakeNote& n, const std::string& lang);
// Families that open the site online but not behind a captive portal.
std::vector<std::string> captiveLost(const Analysis& a, const std::string& lang);

}  // namespace tessaro
