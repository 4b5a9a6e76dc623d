// The CI gate (-require, -fail-on): which store versions must trust the
// certificate, and which check level fails the run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"
#include "record/record.h"

namespace tessaro {

// One item of -require: a family (or the Apple aliases ios and macos), and
// optionally a version it applies from (":" or ">=") or to exactly (=).
struct RequireItem {
  enum class Op { Every, AtLeast, Exactly };
  std::string text;    // as written, for the messages
  std::string family;  // "android", "apple", "ios", "macos", "windows", "linux", "routeros", "own"
  Op op = Op::Every;
  std::vector<int64_t> version;
  std::string list;  // a family's current list, named with "=" ("linux=current"); then `version` is empty
};

// Parses "android:7.0,ios>=12,windows"; the error names the faulty item.
Result<std::vector<RequireItem>> parseRequire(const std::string& list);

// The store versions an item names, as indexes into the coverage list.
std::vector<size_t> namedStores(const RequireItem& item, const std::vector<Coverage>& coverage);

// Judges every item on the record; `failures` gets one line in `lang` per
// failing item: the store, its verdict and the first reason.
std::vector<Requirement> judgeRequire(const std::vector<RequireItem>& items, const Analysis& a,
                                      std::vector<std::string>& failures, const std::string& lang = "en");

// -ignore: check keys as the JSON names them ("c_sct_none,c_order"); the
// error names the first that is no check's key.
Result<std::vector<std::string>> parseIgnore(const std::string& list);
// Marks the checks whose key is listed, so that -fail-on passes them by.
void markIgnored(std::vector<Check>& checks, const std::vector<std::string>& keys);

// -fail-on: "warn" fails on warn and bad checks, "bad" on bad ones. Adds one
// line per such check to `failures`; nullopt-free: the level was checked by
// the caller.
Requirement judgeFailOn(const std::string& level, const Analysis& a, std::vector<std::string>& failures,
                        const std::string& lang = "en");

}  // namespace tessaro
