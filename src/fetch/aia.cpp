#include "fetch/aia.h"

#include <algorithm>

#include "fetch/certinput.h"
#include "http/http.h"
#include "store/rootdata.h"
#include "verify/verify.h"

namespace tessaro {

namespace {

// Climbs and downloads together: a bound on the work of one completion, and
// on the repeated downloads an answer without a usable issuer causes.
constexpr int kMaxSteps = 6;
constexpr size_t kMaxBody = 1 << 20;

// The first certificate of the pool that names and verifiably signs `c`.
Cert issuerIn(const std::vector<Cert>& pool, const Certificate& c) {
  for (const auto& cand : pool)
    if (sameBytes(cand->subject(), c.issuer()) && cand->der() != c.der() && checkSig(c, *cand)) return cand;
  return nullptr;
}

}  // namespace

AIAResult fetchAIA(const Certificate& c, Duration timeout, Downloads downloads) {
  AIAResult r;
  if (c.caIssuers().empty()) {
    r.error = "no AIA link";
    return r;
  }
  r.url = c.caIssuers().front();
  if (downloads == Downloads::Never) {
    r.error = kNotDownloaded;
    return r;
  }
  http::Request req;
  req.url = r.url;
  req.timeout = 2 * timeout;
  req.maxBody = kMaxBody;
  req.userAgent.clear();  // clients fetching an issuer send no header of ours
  req.maxRedirects = 10;
  http::Response resp = http::get(req);
  if (resp.error) {
    r.error = resp.error;
    return r;
  }
  if (resp.status != 200) {
    r.error = "HTTP " + std::to_string(resp.status);
    return r;
  }
  r.certs = parseCerts(ByteView((const uint8_t*)resp.body.data(), resp.body.size()));
  if (r.certs.empty()) r.error = "no certificate in the answer";
  return r;
}

std::vector<AIAStep> complete(const std::vector<Cert>& served, const RootData& roots, Duration timeout,
                              Downloads downloads) {
  std::vector<AIAStep> steps;
  if (served.empty()) return steps;
  // The working pool is the served chain, the root pool, then the downloads;
  // the root pool is searched by subject so that only candidates get parsed.
  std::vector<Cert> downloaded;

  Cert cur = served.front();
  for (int count = 0; count < kMaxSteps && !cur->selfIssued(); count++) {
    Cert up = issuerIn(served, *cur);
    if (!up) up = issuerIn(roots.pool().issuers(cur->issuer()), *cur);
    if (!up) up = issuerIn(downloaded, *cur);
    for (const Store& s : roots.stores())  // the user's own roots (-roots) are known issuers too
      if (!up) up = issuerIn(s.anchors, *cur);
    if (up) {
      cur = up;
      continue;
    }
    AIAResult got = fetchAIA(*cur, timeout, downloads);
    AIAStep step;
    step.For = name(*cur);
    step.URL = got.url;
    if (got.error) {
      step.Err = *got.error;
      steps.push_back(std::move(step));
      break;
    }
    step.Got = name(*got.certs.front());
    step.cert = got.certs.front();
    steps.push_back(std::move(step));
    downloaded.insert(downloaded.end(), got.certs.begin(), got.certs.end());
  }
  return steps;
}

}  // namespace tessaro
