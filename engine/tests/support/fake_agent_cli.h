#pragma once
// A stand-in for an external agent command line ("claude", "gemini", …): a small shell
// script in its own temporary directory that records every call (arguments, working
// directory, the two environment variables the engine controls) and prints the reply the
// test queued for that call on either stream, or "reply {n}". A call may first sleep (in a
// background child, whose process id it records) and may exit with a chosen status. Calls
// are numbered from 1.
//
// One fake per test; it is removed with its directory. Not for concurrent calls.

#include <filesystem>
#include <optional>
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
  // Call `n` exits with `status` (0 by default).
  void set_status(int n, int status);
  // Call `n` first waits for a `sleep {seconds}` child of its own.
  void set_sleep(int n, int seconds);
  // The process id of call `n`'s sleeping child, once it started.
  std::optional<int> sleeper_pid(int n) const;
  int call_count() const;
  FakeAgentCall call(int n) const;

 private:
  TempDir dir_;
  std::string file_name_;
};

// A stand-in for the local model daemon's "shell" tool, to install as the external CLI's daemon
// runner: runs args["cmd"] with /bin/sh -c in the working directory and answers as the daemon
// does: standard output, then "\n[stderr] " and standard error when there is any, then
// "\n[exit N]". Each run is recorded in `commands` (the runner is not for concurrent runs).
struct FakeShellTool {
  std::vector<std::string> commands;
  // Answer none (as a daemon that is not in use) instead of running the command.
  bool unavailable = false;
  // Answer this text instead of running the command (a refusal of the daemon's own).
  std::optional<std::string> refusal;

  std::optional<std::string> run(const std::filesystem::path& cwd, const std::string& tool, const std::string& cmd);
};

}  // namespace corvane::testing
