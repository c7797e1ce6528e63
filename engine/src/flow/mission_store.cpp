#include "flow/mission_store.h"

#include <cerrno>
#include <system_error>

#include <sys/stat.h>

#include <fmt/format.h>

#include "config/data_dirs.h"
#include "core/try.h"
#include "core/utf8_repair.h"
#include "platform/atomic_file.h"

namespace corvane::flow {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxIdBytes = 64;
constexpr unsigned kFileMode = 0666;  // less the process umask

bool is_id_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::string os_text(const std::error_code& error) { return platform::OsError{error.value()}.text(); }

}  // namespace

fs::path resolve_missions_dir() { return config::resolve_data_dir("CORVANE_MISSIONS_DIR", "missions"); }

Result<fs::path> mission_dir(const fs::path& root, std::string_view mission_id) {
  bool safe = !mission_id.empty() && mission_id.size() <= kMaxIdBytes;
  for (char c : mission_id) safe = safe && is_id_byte(c);
  // "." and ".." and anything with a separator already fail the byte test.
  if (!safe) return fail(EngineError::internal(fmt::format("unsafe mission id '{}'", to_utf8_lossy(mission_id))));
  return root / fs::path(std::string(mission_id));
}

Result<void> write_mission_file(const fs::path& directory, const Mission& mission) {
  const std::string bytes = encode_mission(mission);
  const fs::path temporary = directory / "mission.json.tmp";
  if (auto written = platform::try_write_file_synced(temporary, bytes); !written) {
    return fail(EngineError::io(fmt::format("write mission.json.tmp: {}", written.error().text())));
  }
  if (auto committed = platform::try_commit_file(temporary, directory / "mission.json"); !committed) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return fail(EngineError::io(fmt::format("rename mission.json: {}", committed.error().text())));
  }
  return {};
}

Result<void> create_mission(const MissionStore& store, const Mission& mission) {
  CORVANE_TRY(directory, mission_dir(store.root, mission.mission_id));
  std::error_code error;
  fs::create_directories(directory / "suspensions", error);
  if (error) return fail(EngineError::io(fmt::format("create mission dir: {}", os_text(error))));
  CORVANE_CHECK(write_mission_file(directory, mission));
  return append_mission_transition(
      store, mission.mission_id,
      MissionTransition{mission.state, mission.created_at_unix, "intake", "orchestrator"});
}

Result<void> save_mission(const MissionStore& store, const Mission& mission) {
  CORVANE_TRY(directory, mission_dir(store.root, mission.mission_id));
  struct stat metadata {};
  if (::stat(directory.c_str(), &metadata) != 0) {
    return fail(EngineError::internal(fmt::format("mission {} not created", mission.mission_id)));
  }
  return write_mission_file(directory, mission);
}

Result<std::optional<Mission>> load_mission(const MissionStore& store, std::string_view mission_id) {
  CORVANE_TRY(directory, mission_dir(store.root, mission_id));
  auto text = platform::read_whole_file(directory / "mission.json");
  if (!text) {
    // A missing directory reads as a missing file.
    if (text.error().number == ENOTDIR) return std::optional<Mission>{};
    return fail(EngineError::io(fmt::format("read mission.json: {}", text.error().text())));
  }
  if (!*text) return std::optional<Mission>{};
  auto mission = decode_mission(**text);
  if (!mission) return fail(EngineError::internal(fmt::format("decode mission.json: {}", mission.error().message())));
  return std::optional<Mission>(std::move(*mission));
}

Result<std::vector<MissionSummary>> list_missions(const MissionStore& store) {
  std::vector<MissionSummary> summaries;
  std::error_code error;
  fs::directory_iterator entries(store.root, error);
  if (error) {
    if (error == std::errc::no_such_file_or_directory) return summaries;
    return fail(EngineError::io(fmt::format("read missions root: {}", os_text(error))));
  }
  for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const std::string name = to_utf8_lossy(it->path().filename().string());
    auto mission = load_mission(store, name);
    if (!mission || !*mission) continue;
    const Mission& record = **mission;
    summaries.push_back(MissionSummary{record.mission_id, record.thread_id, record.updated_at_unix, record.state});
  }
  return summaries;
}

Result<void> append_mission_transition(const MissionStore& store, std::string_view mission_id,
                                       const MissionTransition& transition) {
  CORVANE_TRY(directory, mission_dir(store.root, mission_id));
  auto appended = platform::try_append_line(directory / "transitions.jsonl", encode_transition(transition), kFileMode);
  if (!appended) {
    const auto& failure = appended.error();
    if (failure.step == platform::AppendFailure::Step::Open) {
      return fail(EngineError::io(fmt::format("open transitions.jsonl: {}", failure.error.text())));
    }
    return fail(EngineError::io(fmt::format("append transition: {}", failure.error.text())));
  }
  return {};
}

}  // namespace corvane::flow
