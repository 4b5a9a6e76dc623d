// Self-update: newest release, OpenPGP signature check, safe swap of the program file.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "common/result.h"

namespace tessaro {

Error runUpdate();
// The same, with its progress lines written to `out` instead of standard output.
Error runUpdate(std::ostream& out);

namespace update {

// The download base: QUILLMARK_REPO_BASE's value when set and not empty, else
// the built-in one; a final "/" is added when it lacks one.
std::string downloadBase(const std::optional<std::string>& variable);
// One GET with the update User-Agent and a 60-second limit; at most `limit` bytes are read.
Result<std::string> get(const std::string& url, size_t limit);
// This system as the signed release list names it ("linux-amd64", "windows-amd64", ...).
std::string platformName();
// The release asset of this system for a version.
std::string assetName(const std::string& version);
// Dotted numeric comparison; a part that is not a number counts as 0.
bool newerVersion(const std::string& candidate, const std::string& own);
// The first regular file called `programName` (any folder) in a tar.gz.
Result<std::string> fromTarGz(const std::string& archive, const std::string& programName);
// Run on the written <own>.new before anything is moved; an error stops the swap.
using CheckFn = std::function<Error(const std::string& newPath)>;
// Writes <own>.new, checks it, moves the program to <own>.old, the new one
// into place; a failed step puts the previous file back and leaves no .new.
Error replaceSelf(const std::string& ownPath, const std::string& content, const CheckFn& beforeSwap = {});
// What a program prints for -version, run with a time limit.
Result<std::string> versionAnswer(const std::string& program);

// The built-in release key (armoured OpenPGP public key block). Alone in its
// own file so that a test-only executable can link a different one.
const char* releaseKeyBlock();

// Outcome of a detached signature check: a key ring that cannot be read, or a
// signature that does not verify against it (both empty: valid).
struct SignatureCheck {
  Error keyRing;
  Error signature;
};
SignatureCheck checkSignature(const std::string& data, const std::string& armouredSignature,
                              const std::string& keyBlock);

// runUpdate with everything it looks up given: the program's path, the
// download base (ending in "/"), the key block and where messages go.
struct Context {
  std::string ownPath;
  std::string base;
  std::string keyBlock;
  std::ostream* out = nullptr;
  // The new program's -version answer; empty: versionAnswer, which runs it.
  std::function<Result<std::string>(const std::string& program)> versionOf;
};
Error runWith(const Context& c);

// replaceSelf with the rename step given (tests make it fail).
using RenameFn = std::function<int(const char* from, const char* to)>;
Error replaceSelfWith(const std::string& ownPath, const std::string& content, const RenameFn& rename,
                      const CheckFn& beforeSwap = {});

}  // namespace update

}  // namespace tessaro
