// The coverage analysis: per store version the online and served verdicts,
// the chain options ranked by coverage, the family summaries and the checks.
#pragma once

#include <string>
#include <vector>

#include "record/record.h"

namespace tessaro {

class RootData;

// Against the stores of `roots`, at the run's time `a.ranAt`, from what the
// input side put in the record: the chain sent, the chain completion (AIA),
// the probe, the CAA lookup and the key match. It sends and reads nothing.
void analyse(Analysis& a, const RootData& roots, const std::string& host, const std::string& lang);
// Concatenated first 16 fingerprint characters of each certificate.
std::string chainKey(const std::vector<Cert>& certs);
std::vector<FamilySummary> summarise(const std::vector<Coverage>& coverage, const std::string& lang);
// With the handshake: a version counts when it `works`, and the summary
// notes the versions that are trusted but left out by the handshake (or
// whose handshake is not known). `sharedStore`: the versions that share
// their family's single store.
std::vector<FamilySummary> summarise(const std::vector<Coverage>& coverage,
                                     const std::vector<SharedStoreVersion>& sharedStore, const std::string& lang);
// A family summary's sentence in a language.
std::string summaryText(const FamilySummary& s, const std::string& lang);
// A handshake note of a family summary in a language.
std::string noteText(const HandshakeNote& n, const std::string& lang);
// Families that open the site online but not behind a captive portal.
std::vector<std::string> captiveLost(const Analysis& a, const std::string& lang);

}  // namespace tessaro
