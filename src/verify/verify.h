// Path building with our own signature checks, and the per-store verdict rules.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "messages/messages.h"
#include "store/store.h"
#include "x509/certificate.h"

namespace tessaro {

// True when the issuer's key verifies the child's signature over its TBS bytes.
bool checkSig(const Certificate& child, const Certificate& issuer);
// The signature checks one analysis has made: the coverage analysis asks
// the same links again for every store and pool. One per analysis, so
// concurrent analyses share nothing and a long batch holds no certificates
// of targets already done.
class SignatureMemo {
 public:
  SignatureMemo();
  ~SignatureMemo();
  SignatureMemo(const SignatureMemo&) = delete;
  SignatureMemo& operator=(const SignatureMemo&) = delete;
  // checkSig, remembered.
  bool check(const Cert& child, const Cert& issuer);

 private:
  struct Table;
  std::unique_ptr<Table> table_;
};

// checkSig, through `memo` when there is one.
bool checkSigCached(const Cert& child, const Cert& issuer, SignatureMemo* memo);

// How a family's verifier reads a certificate's form.
struct FormRules {
  // Whose list of understood critical extensions the family's verifier has.
  enum class Extensions { Broad, OpenSSL, MozillaPkix } extensions = Extensions::Broad;
  // Certificate::laxForm refused.
  bool strictForm = true;
  // Which store roots without basicConstraints count as CAs.
  enum class BareAnchor { Any, V1Only, V1OrKeyCertSign } bareAnchor = BareAnchor::V1Only;
};
FormRules formRules(const Store& store);

// The constraint problems of a candidate path (leaf first): every issuing
// certificate a CA that may sign certificates, within its path length, with
// the certificates below inside its name constraints; no certificate
// malformed or with a critical extension the verifier does not handle.
// `topIsRoot`: the top is a store's own root, which may lack
// basicConstraints as `rules` allow.
std::vector<NoteKey> chainProblems(const std::vector<Cert>& path, bool topIsRoot, const FormRules& rules = {});

// The platform's floor for the path's keys and signature hashes, by the
// store's family and version: p_weak_key, p_weak_hash (Apple: p_rsa_small, p_sha1).
std::vector<NoteKey> strengthProblems(const std::vector<Cert>& path, const Store& store);

// A target that is itself a CA (cA TRUE, or a self-signed root without
// basicConstraints): the question is which stores carry it, and the rules
// for server certificates do not apply.
bool isCATarget(const Cert& c, SignatureMemo* memo = nullptr);
// The most certificates a path holds, the leaf included. Real chains have
// three or four; deep private hierarchies reach ten, and the link budget of
// the search, not this length, bounds its work on hostile input.
inline constexpr size_t kMaxPathLength = 16;

// Every path (leaf first, at most kMaxPathLength certificates) from the leaf to a
// certificate the store lists, in the order the depth-first search finds them.
// Here and below, `memo` (when given) remembers the signature checks.
std::vector<std::vector<Cert>> paths(const Cert& leaf, const std::vector<Cert>& pool, const Store& store,
                                     SignatureMemo* memo = nullptr);

// The chain as its certificates link upward from the leaf through `pool`:
// at each step the first certificate that issued the last one, until a
// self-issued one, one without an issuer in the pool, or one more than
// kMaxPathLength; shows where a chain the search cannot follow stops.
std::vector<Cert> climb(const Cert& leaf, const std::vector<Cert>& pool, SignatureMemo* memo = nullptr);

// A pool made of `first`, in order, followed by the store's root pool
// (Store::pool): searching the root pool by subject keeps the roots nobody
// asks for unparsed. Gives the same paths as the concatenated list.
struct CandidatePool {
  std::vector<Cert> first;
};
std::vector<std::vector<Cert>> paths(const Cert& leaf, const CandidatePool& pool, const Store& store,
                                     SignatureMemo* memo = nullptr);

struct PathVerdict {
  std::string Verdict;  // "trusted", "ask" or "not-trusted"
  std::vector<std::string> Path;
  std::vector<std::string> Problems;
  std::vector<Cert> pathCerts;
  std::vector<NoteKey> problemKeys;  // the problems as keys, for rendering in another language
};

struct StoreVerdict {
  std::string Family, Version, Label;
  std::string Verdict = "not-trusted";
  std::vector<PathVerdict> Paths;
  std::optional<size_t> best;  // index into Paths
};

int verdictRank(const std::string& verdict);

// `now` is the analysis instant in seconds since the Unix epoch.
StoreVerdict verifyOn(const Cert& leaf, const std::vector<Cert>& pool, const Store& store, int64_t now,
                      const std::string& lang, SignatureMemo* memo = nullptr);
StoreVerdict verifyOn(const Cert& leaf, const CandidatePool& pool, const Store& store, int64_t now,
                      const std::string& lang, SignatureMemo* memo = nullptr);

struct AppleVersion {
  int64_t major = 0, minor = 0;
};
std::optional<AppleVersion> appleVersion(const std::string& storeVersion);
std::vector<std::string> appleRules(const Certificate& leaf, const std::vector<Cert>& path, const Store& store,
                                    const std::string& lang);
// Number of SCTs embedded in the certificate.
int sctCount(const Certificate& c);

}  // namespace tessaro
