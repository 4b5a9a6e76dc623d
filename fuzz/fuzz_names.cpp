// Small text readers of outside input: the target argument, the report
// file's automatic name, the domain and issuer names of CT answers.
#include <cstdlib>

#include "config/config.h"
#include "ct/ct.h"
#include "input.h"
#include "main/classify.h"
#include "main/run.h"
#include "platform/net.h"

using namespace tessaro;

namespace {

bool allowedInName(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::Input in(data, size);
  std::string text = in.rest();

  auto [host, port] = splitTarget(text);
  if (host.size() > text.size() || port.size() > text.size() + 3) abort();
  (void)platform::isIPAddress(host);

  // The automatic report name never leaves the folder it is written into.
  const std::string folder = "/nonexistent-fuzz-dir/";
  std::string p = reportPath(folder, text, 1700000000);
  if (p.rfind(folder + "tessaro-", 0) != 0 || p.size() < 5 || p.compare(p.size() - 5, 5, ".html") != 0) abort();
  for (size_t i = folder.size(); i < p.size(); i++)
    if (!allowedInName(p[i])) abort();
  (void)reportPath(text, "example.com", 1700000000);

  (void)baseDomain(text);
  (void)issuerOrg(text);
  return 0;
}
