/*
 * Puts a scripted `docker` first on PATH and talks to it through files in a temporary folder. The
 * scenario goes in as JSON, and the accessors read the script's logs afresh on each call, so they
 * see calls made up to that moment.
 */
#include "support/fake_docker.h"

#include <signal.h>

#include <algorithm>
#include <fstream>
#include "support/build_paths.h"

namespace corvane::testing {

namespace {

std::string path_with_first(const std::filesystem::path& dir) {
  auto current = env_get("PATH");
  // An unset PATH adds no colon, since an empty entry would mean the current directory.
  return dir.string() + (current ? ":" + *current : "");
}

}  // namespace

FakeDocker::FakeDocker(const nlohmann::json& scenario)
    : state_("FAKE_DOCKER_STATE", dir_.path().string()), path_("PATH", path_with_first(dir_.path() / "bin")) {
  std::filesystem::create_directories(dir_.path() / "bin");
  std::filesystem::create_symlink(fixture_dir() / "fake_docker.py", dir_.path() / "bin" / "docker");
  set_scenario(scenario);
}

FakeDocker::~FakeDocker() {
  // Only containers that were never removed still own their Redis.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    if (entry.path().extension() != ".pid") continue;
    // Without its container file the process was already dealt with, and its pid may since belong
    // to another program.
    if (!std::filesystem::exists(dir_.path() / ("container-" + entry.path().stem().string() + ".json"))) continue;
    std::ifstream in(entry.path());
    pid_t pid = 0;
    // Zero or a negative pid would signal whole process groups.
    if (in >> pid && pid > 0) ::kill(pid, SIGTERM);
  }
}

void FakeDocker::set_scenario(const nlohmann::json& scenario) {
  write_text(dir_.path() / "scenario.json", scenario.dump());
  std::error_code ignored;
  // Dropping the counters makes a new scenario count its calls from the start.
  std::filesystem::remove(dir_.path() / "counters.json", ignored);
}

std::vector<std::vector<std::string>> FakeDocker::calls() const {
  std::vector<std::vector<std::string>> out;
  std::ifstream in(dir_.path() / "log.jsonl");
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(nlohmann::json::parse(line).get<std::vector<std::string>>());
  }
  return out;
}

std::vector<std::string> FakeDocker::commands() const {
  std::vector<std::string> out;
  for (const auto& call : calls()) out.push_back(call.empty() ? "" : call.front());
  return out;
}

std::vector<std::string> FakeDocker::started() const {
  std::vector<std::string> out;
  std::ifstream in(dir_.path() / "started.txt");
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

std::vector<std::string> FakeDocker::removed() const {
  std::vector<std::string> out;
  for (const auto& call : calls()) {
    // The container name is the last argument, after any options: "rm -f web" gives "web".
    if (!call.empty() && call.front() == "rm") out.push_back(call.back());
  }
  return out;
}

}  // namespace corvane::testing
