#pragma once
// A scripted `docker` command line for verification tests, so the machine's own Docker client
// is never reached: a temporary folder holding "docker" (fixtures/fake_docker.py) goes first
// on PATH for the object's lifetime. Each call is logged and answered from a scenario (see
// the script's header): failing info, run or port, probes that fail n times, and Debian's
// redis-server standing in for a Redis container. Whatever Redis it started and was not
// removed is stopped when the object goes away.
//
// PATH is process-wide: the most recent FakeDocker answers until it goes away, and no other
// thread may start programs that expect the real PATH meanwhile.

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/seams.h"
#include "support/temp_dir.h"

namespace corvane::testing {

class FakeDocker {
 public:
  explicit FakeDocker(const nlohmann::json& scenario = nlohmann::json::object());
  ~FakeDocker();
  FakeDocker(const FakeDocker&) = delete;
  FakeDocker& operator=(const FakeDocker&) = delete;

  void set_scenario(const nlohmann::json& scenario);
  // The folder holding "docker" that leads PATH.
  std::filesystem::path bin_dir() const { return dir_.path() / "bin"; }

  // Every call's arguments (after "docker"), in order.
  std::vector<std::vector<std::string>> calls() const;
  // The first argument of each call, in order ("info", "run", "port", "exec", "rm").
  std::vector<std::string> commands() const;
  // Names of the containers that "run" started, and that "rm" was given, in order.
  std::vector<std::string> started() const;
  std::vector<std::string> removed() const;

 private:
  TempDir dir_;
  ScopedEnv state_;
  ScopedEnv path_;
};

}  // namespace corvane::testing
