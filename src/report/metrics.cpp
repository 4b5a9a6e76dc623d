#include "report/metrics.h"

#include <functional>

namespace tessaro {

namespace {

const char* const kLevels[] = {"ok", "info", "warn", "bad"};

// A label value: backslash, double quote and line feed escaped.
std::string labelValue(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}

std::string labels(const TargetMetrics& t, const std::string& extraName = "", const std::string& extra = "") {
  std::string s = "{target=\"" + labelValue(t.target) + "\"";
  if (!t.name.empty()) s += ",name=\"" + labelValue(t.name) + "\"";
  if (!extraName.empty()) s += "," + extraName + "=\"" + labelValue(extra) + "\"";
  return s + "}";
}

struct Metric {
  const char* name;
  const char* help;
  std::function<void(const TargetMetrics&, std::string&, const std::string&)> samples;
};

}  // namespace

TargetMetrics targetMetrics(const Analysis& a, const std::string& name, int64_t now) {
  TargetMetrics t;
  t.target = a.Target;
  t.name = name;
  t.analysed = true;
  if (a.leafCert) {
    int64_t left = a.leafCert->notAfter() - now;
    // Whole days left, rounded down, so a day short shows as the day before.
    t.expiryDays = left >= 0 ? left / 86400 : -((-left + 86399) / 86400);
  }
  for (const Coverage& c : a.Coverage) {
    auto& f = t.families[c.Family];
    f.versions++;
    if (c.countedVerdict() == "trusted") f.trusted++;
    if (!c.Connects.empty()) f.connects = f.connects.value_or(0) + (c.Connects == "yes" ? 1 : 0);
  }
  for (const char* level : kLevels) t.checks[level] = 0;
  for (const Check& c : a.Checks) t.checks[c.Level]++;
  return t;
}

TargetMetrics failedMetrics(const std::string& target, const std::string& name) {
  TargetMetrics t;
  t.target = target;
  t.name = name;
  return t;
}

std::string metricsBlock(const std::vector<TargetMetrics>& targets) {
  auto num = [](int64_t n) { return std::to_string(n); };
  const Metric metrics[] = {
      {"tessaro_target_analysed", "1 when the target was analysed, 0 when it failed",
       [&](const TargetMetrics& t, std::string& out, const std::string& m) {
         out += m + labels(t) + " " + (t.analysed ? "1" : "0") + "\n";
       }},
      {"tessaro_certificate_expiry_days", "Whole days until the leaf certificate expires, negative once expired",
       [&](const TargetMetrics& t, std::string& out, const std::string& m) {
         if (t.expiryDays) out += m + labels(t) + " " + num(*t.expiryDays) + "\n";
       }},
      {"tessaro_store_versions", "System versions of the family checked",
       [&](const TargetMetrics& t, std::string& out, const std::string& m) {
         for (const auto& [family, f] : t.families) out += m + labels(t, "family", family) + " " + num(f.versions) + "\n";
       }},
      {"tessaro_trusted_versions", "System versions of the family whose store trusts the certificate",
       [&](const TargetMetrics& t, std::string& out, const std::string& m) {
         for (const auto& [family, f] : t.families) out += m + labels(t, "family", family) + " " + num(f.trusted) + "\n";
       }},
      {"tessaro_connecting_versions", "System versions of the family whose default client completes the handshake",
       [&](const TargetMetrics& t, std::string& out, const std::string& m) {
         for (const auto& [family, f] : t.families)
           if (f.connects) out += m + labels(t, "family", family) + " " + num(*f.connects) + "\n";
       }},
      {"tessaro_checks", "Checks of the target at each level",
       [&](const TargetMetrics& t, std::string& out, const std::string& m) {
         for (const auto& [level, n] : t.checks) out += m + labels(t, "level", level) + " " + num(n) + "\n";
       }},
  };
  std::string out;
  for (const Metric& m : metrics) {
    out += std::string("# HELP ") + m.name + " " + m.help + "\n# TYPE " + m.name + " gauge\n";
    for (const TargetMetrics& t : targets) m.samples(t, out, m.name);
  }
  return out;
}

}  // namespace tessaro
