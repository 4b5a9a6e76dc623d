#include "checks/caa.h"

#include <chrono>
#include <cstdlib>
#include <sstream>

#include "checks/dns.h"
#include "platform/net.h"
#include "platform/process.h"

namespace tessaro {

namespace {

// A resolver entry as address and port: "ip" means port 53, "ip:port" is
// what the test and override settings use.
bool resolverAddress(const std::string& entry, std::string& ip, uint16_t& port) {
  ip = entry;
  port = 53;
  if (size_t colon = entry.rfind(':'); colon != std::string::npos) {
    ip = entry.substr(0, colon);
    std::string p = entry.substr(colon + 1);
    if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) return false;
    int n = std::atoi(p.c_str());
    if (n < 1 || n > 65535) return false;
    port = uint16_t(n);
  }
  return dns::isIPv4(ip);
}

// One query to one resolver: its reading of the reply, or the network error.
// A truncated UDP reply is asked again over TCP within the same time limit.
Result<dns::CAAAnswer> ask(const std::string& resolver, const Bytes& query, uint16_t id, Duration timeout) {
  std::string ip;
  uint16_t port;
  if (!resolverAddress(resolver, ip, port)) {
    std::string remote = resolver.find(':') == std::string::npos ? resolver + ":53" : resolver;
    return failure<dns::CAAAnswer>("dial udp " + remote + ": invalid address");
  }
  auto deadline = platform::deadlineAfter(timeout);
  auto udp = platform::exchangeUDP(ip, port, query, timeout);
  if (!udp.ok()) return failure<dns::CAAAnswer>(*udp.error);
  dns::CAAAnswer a = dns::readCAAReply(udp.value, id);
  if (a.outcome != dns::CAAOutcome::Truncated) return {std::move(a), std::nullopt};
  auto tcp = platform::exchangeTCP(ip, port, query, deadline);
  if (!tcp.ok()) {
    a.outcome = dns::CAAOutcome::Failed;
    a.reason = "truncated, and over TCP: " + *tcp.error;
    return {std::move(a), std::nullopt};
  }
  a = dns::readCAAReply(tcp.value, id);
  if (a.outcome == dns::CAAOutcome::Truncated) {
    a.outcome = dns::CAAOutcome::Failed;
    a.reason = "the reply is truncated even over TCP";
  }
  return {std::move(a), std::nullopt};
}

uint16_t queryID() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return (uint16_t)(ns.count() & 0xFFFF);
}

// TESSARO_DNS_SERVERS: comma-separated "ip" or "ip:port" entries (IPv4);
// entries that are neither are left out.
std::vector<std::string> overrideList(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string item; std::getline(ss, item, ',');) {
    size_t b = item.find_first_not_of(" \t"), e = item.find_last_not_of(" \t");
    if (b == std::string::npos) continue;
    item = item.substr(b, e - b + 1);
    std::string ip;
    uint16_t port;
    if (resolverAddress(item, ip, port)) out.push_back(item);
  }
  return out;
}

}  // namespace

std::vector<std::string> resolvers() {
  if (auto env = platform::getEnv("TESSARO_DNS_SERVERS")) return overrideList(*env);
  std::vector<std::string> list = dns::parseResolvConf(platform::systemResolverConfig());
  list.push_back("1.1.1.1");
  list.push_back("8.8.8.8");
  return list;
}

Result<std::vector<std::string>> queryCAA(const std::string& name, Duration timeout) {
  using Texts = std::vector<std::string>;
  uint16_t id = queryID();
  auto query = dns::buildQuery(name + ".", dns::kTypeCAA, id);
  if (!query.ok()) return failure<Texts>(*query.error);

  auto list = resolvers();
  if (list.empty()) return failure<Texts>("no DNS server");
  std::string lastErr;
  for (const auto& server : list) {
    auto answer = ask(server, query.value, id, timeout);
    if (!answer.ok()) {
      lastErr = *answer.error;
      continue;
    }
    if (answer.value.outcome == dns::CAAOutcome::Failed) {
      lastErr = "DNS reply from " + server + ": " + answer.value.reason;
      continue;
    }
    return {std::move(answer.value.records), std::nullopt};
  }
  return failure<Texts>(lastErr);
}

void findCAA(Analysis& a, const std::string& host, Duration timeout) {
  CAAResult caa = lookupCAA(host, timeout);
  a.caaLookedUp = true;
  if (caa.error) {
    a.CAAErr = *caa.error;
    return;
  }
  a.CAA = std::move(caa.records);
  a.caaFoundAt = std::move(caa.name);
}

CAAResult lookupCAA(const std::string& host, Duration timeout) {
  CAAResult r;
  std::string h = host;
  if (!h.empty() && h.back() == '.') h.pop_back();
  std::vector<std::string> labels;
  for (size_t start = 0;;) {
    size_t dot = h.find('.', start);
    labels.push_back(h.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  // The host first, then each parent, never the top-level label alone.
  for (size_t i = 0; i + 1 < labels.size(); i++) {
    std::string name = labels[i];
    for (size_t k = i + 1; k < labels.size(); k++) name += "." + labels[k];
    auto q = queryCAA(name, timeout);
    if (!q.ok()) {
      r.error = q.error;
      return r;
    }
    if (!q.value.empty()) {
      r.records = std::move(q.value);
      r.name = name;
      return r;
    }
  }
  return r;
}

}  // namespace tessaro
