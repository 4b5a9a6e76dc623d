// Small root data sets made by a test: store files written from entries,
// and a pool file of the test's own certificates.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "json/writer.h"
#include "store/rootdata.h"
#include "support/certgen.h"

namespace fixture {

using tessaro::Cert;

struct Entry {
  Cert cert;                    // fills name, sha256 and serial unless set below
  std::string status = "trusted";
  std::string eku;
  std::string distrustAfter;
  bool withSHA256 = true;
  std::optional<std::string> name;    // default: the certificate's display name
  std::optional<std::string> serial;  // default: the certificate's serial
};

struct StoreFile {
  std::string path;  // "stores/apple/ios13-macos10.15.json"
  std::string os;
  std::vector<Entry> roots;
};

inline std::string storeJSON(const std::string& os, const std::vector<Entry>& roots) {
  using tessaro::json::Value;
  Value list = Value::array();
  for (const Entry& e : roots) {
    Value r = Value::object();
    r.set("name", Value::string(e.name ? *e.name : e.cert ? tessaro::name(*e.cert) : ""));
    if (e.withSHA256 && e.cert) r.set("sha256", Value::string(e.cert->fingerprint()));
    r.set("serial", Value::string(e.serial ? *e.serial : e.cert ? e.cert->serialHex() : ""));
    r.set("status", Value::string(e.status));
    if (!e.eku.empty()) r.set("eku", Value::string(e.eku));
    if (!e.distrustAfter.empty()) r.set("distrust_after", Value::string(e.distrustAfter));
    list.push(r);
  }
  Value doc = Value::object();
  doc.set("os", Value::string(os)).set("note", Value::string("test store")).set("roots", list);
  return doc.dump();
}

// The root data of these files, plus os-roots.pem holding `pool`.
inline tessaro::RootData rootData(const std::vector<StoreFile>& stores, const std::vector<Cert>& pool,
                                  std::vector<std::pair<std::string, std::string>> extraFiles = {},
                                  std::optional<tessaro::Store> own = std::nullopt) {
  tessaro::DataFiles files;
  files["VERSION"] = "2030-01-01\n";
  files["os-roots.pem"] = testcert::pemAll(pool);
  for (const auto& s : stores) files[s.path] = storeJSON(s.os, s.roots);
  for (auto& [name, text] : extraFiles) files[name] = text;
  return tessaro::RootData::fromFiles(std::move(files), std::move(own));
}

// The store of `data` with that version.
inline const tessaro::Store& store(const tessaro::RootData& data, const std::string& version) {
  for (const auto& s : data.stores())
    if (s.Version == version) return s;
  throw std::runtime_error("no store " + version);
}

}  // namespace fixture
