// The report as a flat record of display texts, in the report's language:
// what the page template is executed over.
#pragma once

#include <string>
#include <vector>

#include "config/config.h"
#include "record/record.h"

namespace tessaro {

struct kv {
  std::string K, V;
};
struct famCard {
  std::string Name, Text, State;
  std::vector<std::string> Notes;  // versions left out by the handshake, or with it not known
};
struct rosCell {
  std::string Version, Mark, Class;
};
struct checkRow {
  std::string Mark, Class, Text;
};
struct chainRow {
  std::string Path, Count, Tag;
  bool Best = false;
};
struct certRow {
  std::string Name, Issuer, Valid, Key;
};
struct covRow {
  std::string Label, Online, Served, Why;
  bool OnlineOK = false, ServedOK = false;
  std::string Connects, ConnectClass, ConnectWhy;  // server targets only
};
struct ctRow {
  std::string Names, Issuer, Valid, Link;
};

struct mapSquare {
  std::string Mark, Class;            // the verdict
  std::string Connect, ConnectClass;  // the handshake, server targets only
  std::string Title;                  // the version, its verdict and the reasons
};
struct mapRow {
  std::string Family, Name;
  std::vector<mapSquare> Squares;
};
struct mapReason {
  std::string Versions, Text;
};

struct ReportData {
  std::string Lang, Title, Company, Logo, Website, Footer;
  std::vector<std::string> Contact;
  std::string CSS;
  std::vector<kv> Meta;
  std::string Status, Headline;
  std::string WhoTitle, WhoHelp;
  std::vector<famCard> Families;
  std::string ConnectNote;  // file targets: the handshake was not checked
  bool Connect = false;     // server targets: the per-version table has the handshake columns
  std::string RosTitle, RosHelp;
  std::vector<rosCell> Ros;
  std::string CaptiveTitle, CaptiveText, CaptiveLost;
  bool CaptiveOK = false;
  std::string ChecksTitle;
  std::vector<checkRow> Checks;
  std::string ChainsTitle, ChainsHelp;
  std::vector<chainRow> Chains;
  std::string ServerTitle;
  std::vector<kv> Server;
  std::string PQTitle, PQText;
  std::string CertTitle;
  std::vector<kv> Cert;
  std::string ChainTitle;
  std::vector<certRow> ChainRows;
  std::string AllTitle;
  std::vector<std::string> AllHead;
  std::vector<covRow> All;
  std::string RawTitle, Raw;
  std::string CTTitle, CTHelp, CTSummary, CTErr, CTCut;
  std::vector<ctRow> CTRows;
  std::string CTNames;
  std::string Generated, Version;

  // Display helpers of the page itself.
  std::string MetaFirst;   // value of the first Meta row, for the page title
  std::string CTLinkText;  // host of the certificate search site
  std::string MakerSite;   // the maker's website, linked from the footer

  // The trust map under the headline: a square per version, a row per family.
  std::string MapTitle, MapKey;
  std::vector<mapRow> Map;
  std::vector<mapReason> MapReasons;
};

ReportData reportData(const Analysis& a, const std::string& lang, const std::string& customer,
                      const std::string& note, const ReportConfig& cfg);

// The run's time (seconds since the Unix epoch) for people, in local time:
// YYYY-MM-DD HH:MM and the zone's abbreviation, "UTC" at a zero offset.
std::string reportDate(int64_t instant);

// Address of the certificate search page for a SHA-256 fingerprint.
std::string ctSearchLink(const std::string& sha256);

// The report page for the record, or the template's error.
Result<std::string> renderReport(const ReportData& d);

}  // namespace tessaro
