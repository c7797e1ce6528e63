#pragma once
// A stand-in for an external agent command line ("claude", "gemini", …): a small shell
// script in its own temporary directory that records every call (arguments, working
// directory, the two environment variables the engine controls) and prints the reply the
// test queued for that call, or "reply {n}". Calls are numbered from 1.
//
// One fake per test; it is removed with its directory. Not for concurrent calls.

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace corvane::testing {

struct FakeAgentCall {
  std::vector<std::string> argv;  // without the program itself
  std::string account_key;        // CORVANE_KEY as the child saw it, or "(unset)"
  std::string trust_workspace;    // GEMINI_CLI_TRUST_WORKSPACE, or "(unset)"
  std::string working_directory;  // physical path
};

class FakeAgentCli {
 public:
  // `file_name` is the script's name, such as "claude" or "Claude".
  explicit FakeAgentCli(const std::string& file_name);

  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path path() const { return dir_.path() / file_name_; }
  const std::string& file_name() const { return file_name_; }

  // What call `n` prints on standard output and standard error.
  void set_reply(int n, const std::string& stdout_text, const std::string& stderr_text = {});
  int call_count() const;
  FakeAgentCall call(int n) const;

 private:
  TempDir dir_;
  std::string file_name_;
};

}  // namespace corvane::testing
