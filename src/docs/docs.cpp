#include "docs/docs.h"

#include <ostream>
#include <sstream>
#include <vector>

#include "build_settings.h"
#include "common/result.h"
#include "common/strings.h"
#include "common/timelimit.h"

namespace tessaro {

namespace {

struct Item {
  const char* term;
  std::string text;
};

struct Section {
  const char* title;
  std::vector<std::string> paragraphs;
  std::vector<Item> items;
};

using strings::upper;

const std::vector<Section>& manual() {
  static const std::vector<Section> sections = {
      {"What it does",
       {"tessaro tells who trusts a certificate, version by version, on Android, iPhone and Mac, Windows, "
        "Linux and RouterOS, using the root stores those systems really ship. Given a site it also checks what "
        "the server sends, what happens behind a captive portal, which chain to serve, the TLS versions, the "
        "post-quantum key exchange, CAA and Certificate Transparency.",
        "One file, nothing to install, no administrator rights. It explains; it never prints commands for a "
        "specific device."},
       {}},
      {"Quick start",
       {},
       {{"tessaro site.example", "analyse a site (port 443; host:port or https://... work too)"},
        {"tessaro cert.pem", "analyse a certificate file (PEM, DER or PKCS#7), leaf first"},
        {"tessaro -key key.pem cert.pem",
         "also check that the private key belongs to the certificate (the key never leaves this computer)"},
        {"tessaro -fix full.pem site.example",
         "write the complete chain to serve, downloading missing intermediates from their AIA link"},
        {"tessaro -r -lang it site.example", "HTML report with an automatic name"},
        {"tessaro smtp://mail.example",
         "analyse a mail server: smtp:// (port 25), submission:// (587), imap:// (143) and pop3:// (110) start TLS "
         "with the protocol's STARTTLS command; smtps:// (465), imaps:// (993) and pop3s:// (995) speak TLS "
         "from the start"},
        {"tessaro ldap://directory.example",
         "other services start TLS with their own command too: ftp:// (21), ldap:// (389), xmpp:// (5222), "
         "xmpp-server:// (5269), postgres:// (5432) and mysql:// (3306)"},
        {"tessaro -require \"android:7.1.1,ios:12,linux:12\" -fail-on bad cert.pem",
         "a gate for scripts and CI: status 3 unless Android 7.1.1 and later, iOS 12 and later and Debian 12 and "
         "later trust the certificate and no check is bad"},
        {"tessaro -targets list.txt > results.jsonl",
         "analyse every target of a list (one per line, # for comments), as many at a time as there are cores "
         "for a list of files, 16 for a list with servers: one JSON line per target, in list order"}}},
      {"Options",
       {},
       {{"-all", "list every system version in the terminal, for a server with its handshake"},
        {"-key FILE", "private key to check against the certificate"},
        {"-fix FILE", "write certificate + intermediates of the best chain (no root), PEM"},
        {"-json", "machine-readable output"},
        {"-r, -report NAME", "HTML report: automatic name, or a file, or a folder"},
        {"-report-setup",
         "report header once: company, logo, contacts, website, footer, language (lorvane's header is used if "
         "this is not set)"},
        {"-lang en|it", "report language"},
        {"-customer, -note", "customer name and a free note in the report"},
        {"-offline",
         "do not download the root data update: use the data embedded in the program or the last one "
         "downloaded"},
        {"-no-ct", std::string("do not look up the domain's certificates in the Certificate Transparency logs "
                               "(Cert Spotter, links to ") +
                       TESSARO_CT_SEARCH_HOST + ")"},
        {"-no-network",
         "send nothing at all, for a certificate file: no root data update, no issuer downloads (AIA), no CAA "
         "or Certificate Transparency lookups; standard error names the steps it skipped; a server target is "
         "a usage error"},
        {"-t 5s", std::string("timeout per connection, ") + kTimeoutBounds},
        {"-targets FILE",
         "analyse every target of the file (- reads standard input) with the root data loaded once; a host "
         "name after a target, separated by a space, is that target's -name; standard output gets one JSON "
         "line per target in list order, a failed target a line with its error; exit status 1 when any "
         "target failed, else 3 when -require or -fail-on failed for any; -r or -report FOLDER writes one "
         "HTML report per target"},
        {"-connections N", "at most N connections open to the server at once (default 8, 1-64); fewer once it refuses one"},
        {"-starttls smtp|imap|pop3|ftp|ldap|xmpp|xmpp-server|postgres|mysql",
         "start TLS with that protocol's command on a host:port target (other ports)"},
        {"-j N",
         "with -targets: how many targets are analysed at the same time (1 to 256); by default the number of "
         "cores this process may use for a list of files, and 16 for a list with any server, since a server "
         "mostly waits on the network and the probes of a batch share at most twice -j connections"},
        {"-shard K/N",
         "with -targets: take only lines K, K+N, K+2N, ... of the list, so N processes or machines share one "
         "list; their outputs together hold the lines of one whole run"},
        {"-name NAME",
         "the host name or IP address to check, apart from the address connected to: "
         "-name www.site.example 192.0.2.10:443; for a file, the name the certificate must cover. A host name "
         "is sent in the handshake (SNI) and matched against the certificate's DNS names (a wildcard never "
         "covers a public suffix such as *.co.uk); an address (-name 192.0.2.10, -name 2001:db8::1) is never "
         "sent and matches only an iPAddress name of the same bytes, never the CN"},
        {"-require LIST",
         "a gate for scripts and CI: status 3 unless every listed system version trusts the certificate "
         "(and, for a server, is not known to fail the handshake), "
         "for example -require \"android:7.0,ios:12,macos:10.15,windows,linux,routeros:7.19\" (family, "
         "family:version for that version and later, or family=version for that one; \"family>=version\" "
         "works too, quoted, since an unquoted > sends the output to a file in bash and in cmd; apple, ios and "
         "macos name the Apple stores; linux names every Linux store, linux:debian-12 the Debian releases from "
         "12 on, linux=current Mozilla's list); one line on standard error per failing item, and a "
         "\"required\" list in -json"},
        {"-fail-on warn|bad", "status 3 also when a check of this level or worse is present (with -require or alone)"},
        {"-ignore KEY[,KEY...]",
         "checks that -fail-on passes by, named by their \"key\" in -json, for example -ignore \"c_sct_none\" "
         "for an internal certificate; they are still shown, and marked \"ignored\" in -json"},
        {"-warn-days N",
         "warn when the certificate expires in fewer than N days (default 30, 1 to 3650); fewer than 14, or "
         "than N when N is smaller, is bad; the expiry check carries the days left as \"days\" in -json"},
        {"-roots FILE",
         "your own root certificates (PEM, DER or PKCS#7, CA certificates only), checked as one more store, "
         "\"own roots\", with the chain the server sends; -fix writes a chain to them when no public store trusts "
         "the certificate. They never count for the public stores"},
        {"-save-chain FILE", "write the certificates exactly as the server sent them, in order, as PEM"},
        {"-install", "Windows: install for the current user and add it to PATH (no administrator rights)"},
        {"-uninstall", "Windows: remove the installed copy and its PATH entry"},
        {"-update, -upgrade", "download the newest version and replace this program (GPG signature checked)"},
        {"-version", "print the version"},
        {"-help, -h, -?, /?", "print this manual"}}},
      {"How to read it",
       {},
       {{"the first line",
         "the verdict: \u2713 trusted by every system, \u26a0 some versions left out (named) or an incomplete "
         "chain, \u2717 not trusted or the name not covered. The report folds its lines to the terminal's width "
         "(80 columns into a pipe or a file) and colours the marks on a terminal, never when NO_COLOR is set"},
        {"WHO IS LEFT OUT",
         "per system, from which version the site opens with the chain the server sends today; for a server, "
         "each version's own TLS must also agree with the server on a version, a cipher suite and a group, and "
         "the versions that trust the chain but cannot connect are named with the reason (\"not known\" where "
         "the system's defaults are not documented)"},
        {"DOES YOUR MIKROTIK TRUST IT?",
         "RouterOS versions whose factory root store accepts the chain (/tool fetch check-certificate=yes, "
         "e-mail, ACME); the store exists from 7.19"},
        {"BEHIND A CAPTIVE PORTAL",
         "if the server does not send the whole chain, Apple and Windows download the missing piece online but "
         "cannot behind a hotspot login page: serve the full chain"},
        {"CHAINS THAT WORK", "every chain to a trusted root and how many system versions accept it"},
        {"CHECKS",
         "name, expiry, chain order, weak keys, SHA-1, Certificate Transparency, TLS versions, RSA key "
         "transport, CBC suites, weak DHE, the server's order, OCSP stapling, post-quantum, CAA"}}},
      {"Exit status",
       {},
       {{"0", "the analysis ran and every file asked for was written, whatever the verdicts"},
        {"1",
         "a mode, the certificate file, the server, the key or the -roots file failed, or a file asked for "
         "(-fix, -save-chain, -r/-report) was not written; the rest of the output is still written; or standard "
         "output could not be written (a full disk)"},
        {"2", "usage error: an unknown option, a bad value, a bad target (port outside 1-65535, unsupported "
              "scheme, host:8444:9, user@host, an IPv6 address and a port without brackets), not exactly one target (the "
              "extra argument is named); nothing is looked up"},
        {"3", "the -require or -fail-on gate failed (1 wins when a file is missing as well)"},
        {"141", "the reader of standard output quit early (| head): the run ends quietly"}}},
      {"What it sends",
       {"TLS handshakes to the site (several dozen, up to 24 at a time, to test the versions, the cipher "
        "suites of each, the server's order, the key exchange groups and OCSP stapling, without checking the "
        "certificate: it measures, it does not trust; a server that refuses parallel connections gets them "
        "again one at a time); HTTP requests to the AIA links written inside the "
        "certificates; a query to Cert Spotter (SSLMate) for the domain's valid certificates (skipped with "
        "-no-ct); DNS queries for CAA records (the system resolver first, then 1.1.1.1 and 8.8.8.8). Nothing "
        "else is sent: no server of the maker's, no telemetry. With -no-network nothing at all is sent."},
       {}},
      {"Root data updates",
       {"Root stores change every month, the program rarely. At start, at most once a day, tessaro downloads "
        "the signed root bundle from the maker's download server and uses it when it is newer than the data "
        "inside the program. The bundle is accepted only with a valid Ed25519 signature of the maker's key, "
        "whose public half is built into the program; otherwise the last good data stay in use. -offline never "
        "downloads. The terminal and the report always show the date and origin of the root data in use."},
       {}},
      {"Data",
       {"The root stores come from the maker's root-store library: the AOSP base store of each Android release "
        "(Android 14 and later can also update roots through Mainline), Apple's store of each iOS/macOS "
        "version, the current Microsoft list for Windows, for Linux the ca-certificates bundle of each Debian "
        "release as fully updated (what OpenSSL, GnuTLS, curl and Python read there; no \"distrust after\" "
        "dates, which those programs ignore) and Mozilla's current list (what Firefox and NSS trust, with its "
        "\"distrust after\" dates applied), and the RouterOS factory store "
        "extracted from the firmware. Apple's extra rules (SHA-2, RSA 2048, SAN, 825 days, EKU, Certificate "
        "Transparency) and Windows root usage are applied."},
       {}},
  };
  return sections;
}

}  // namespace

std::string wrap(const std::string& text, int width, const std::string& indent) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  if (words.empty()) return indent;
  std::string out, line;
  for (auto& w : words) {
    if (line.empty() || (int)(line.size() + 1 + w.size()) <= width) {
      if (!line.empty()) line += ' ';
      line += w;
    } else {
      out += indent + line + "\n";
      line = w;
    }
  }
  out += indent + line;
  return out;
}

void printManual(std::ostream& out) {
  out << "tessaro " << kVersion << " \u2014 who trusts this certificate, standalone\n";
  for (auto& s : manual()) {
    out << "\n" << upper(s.title) << "\n";
    for (auto& p : s.paragraphs) out << wrap(p, 78, "  ") << "\n";
    for (auto& i : s.items) out << "  " << i.term << "\n" << wrap(i.text, 74, "      ") << "\n";
  }
  out << "\n" << settings::website << "\n";
  out.flush();
}

}  // namespace tessaro
