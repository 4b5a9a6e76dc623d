// The root data in force for a run: the embedded set, a newer signed bundle
// from the cache, or a newer signed bundle downloaded now (at most daily).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "common/result.h"
#include "record/record.h"
#include "store/store.h"

namespace tessaro {

// The data set the update chose, and what the record says of it; the driver
// makes the run's RootData (store/rootdata.h) of it.
struct DataSet {
  DataFiles files;
  DataInfo info;
  // rootData() hands a bundle over in its prepared form (store/prepared.h)
  // and leaves `files` empty; both empty: the embedded data.
  std::shared_ptr<const std::string> prepared;
};

// For the run: the data in force as the embedded image or a bundle's prepared
// form, which is made once per bundle and kept beside it in the cache folder.
DataSet rootData(bool offline, Duration timeout);

// A bundle whose signature verified: its version and every data file.
struct RootBundle {
  std::string Version;
  DataFiles Files;
};

// Checks the Ed25519 signature (base64 text) over the exact bundle bytes with
// the built-in key, then unpacks the gzip JSON.
Result<RootBundle> verifyBundle(const std::string& bundle, const std::string& signature);
// One GET with the program's User-Agent; anything but 200 is an error.
Result<std::string> fetchBytes(const std::string& url, Duration timeout);
// The user's cache folder joined with "tessaro".
std::string cacheDir();

// The built-in bundle verification key (44-character base64). Alone in its own
// file so that a test-only executable can link a different one.
const char* bundleVerificationKey();

// The same checks with the key given, and the update with the key and retry
// wait given; the public functions above use the built-in key and 2 seconds.
Result<RootBundle> verifyBundleWithKey(const std::string& bundle, const std::string& signature,
                                       const std::string& publicKeyBase64);
// This one hands the data over as files; rootDataPreparedWith as rootData does.
DataSet rootDataWith(bool offline, Duration timeout, const std::string& publicKeyBase64, Duration retryWait);
DataSet rootDataPreparedWith(bool offline, Duration timeout, const std::string& publicKeyBase64, Duration retryWait);

// gzip (RFC 1952, several members allowed) into at most `cap` bytes; longer
// content is cut at the cap without an error.
Result<std::string> gunzip(const std::string& data, size_t cap);

}  // namespace tessaro
