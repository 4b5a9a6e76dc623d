// End-to-end runs of tessaro_testkeys: the program built with keys made for
// the tests (see keygen/make_test_keys.cpp), so signed downloads can be tested
// whole. Without that build the tests using this header skip.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "support/tool.h"

extern char** environ;

namespace testkeys {

#if defined(TESSARO_TESTKEYS_BINARY) && defined(TESSARO_TESTKEYS_DIR)
inline bool available() { return true; }
inline std::string binary() { return TESSARO_TESTKEYS_BINARY; }
inline std::string keyFile(const std::string& name) { return std::string(TESSARO_TESTKEYS_DIR) + "/" + name; }
#else
inline bool available() { return false; }
inline std::string binary() { return ""; }
inline std::string keyFile(const std::string&) { return ""; }
#endif

// Runs `program` with HOME, the XDG folders and every download address inside
// the sandbox, like testtool::run, for a program other than the built one.
inline testtool::Output run(const std::string& program, const std::vector<std::string>& args,
                            const testtool::TempDir& home, const std::map<std::string, std::string>& extra = {}) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; e++) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  vars["HOME"] = home.path();
  vars["XDG_CONFIG_HOME"] = home.path() + "/.config";
  vars["XDG_CACHE_HOME"] = home.path() + "/.cache";
  vars["TESSARO_BUNDLE_URL"] = "http://127.0.0.1:9/roots.json.gz";
  vars["QUILLMARK_REPO_BASE"] = "http://127.0.0.1:9/";
  vars["TESSARO_CT_BASE_URL"] = "http://127.0.0.1:9";
  vars["TESSARO_DNS_SERVERS"] = "127.0.0.1:9";
  for (auto& [k, v] : extra) vars[k] = v;
  std::vector<std::string> envs;
  for (auto& [k, v] : vars) envs.push_back(k + "=" + v);
  std::vector<char*> envp, argv;
  for (auto& s : envs) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::string outPath = home.file(".run-out"), errPath = home.file(".run-err");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  testtool::Output o;
  pid_t pid;
  if (posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&fa);
  o.out = testtool::readFile(outPath);
  o.err = testtool::readFile(errPath);
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  return o;
}

}  // namespace testkeys
