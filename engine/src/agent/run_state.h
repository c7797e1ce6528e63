#pragma once
// The working state of one agent run (`RunState`): the event log, the counters, what the run
// has written, touched and recorded, the write guard and the loop guard, the stop signal and
// the latest verification report. The run entry makes it with `new_run_state` and lends it to
// the driver for every turn; the driver fills it.
//
// Owned by the run and changed only by its own steps, which never overlap: no lock. The
// context (`AgentToolContext`) holds what the run's stages share across threads.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "agent/event_log.h"
#include "agent/loop_guard.h"
#include "agent/stop_signal.h"
#include "core/json.h"
#include "memory/behavior_pattern.h"
#include "skills/skill_registry.h"

namespace corvane::tools::verification {
struct VerifyReport;
}

namespace corvane::agent::records {
class CheckpointJournal;
}  // namespace corvane::agent::records

namespace corvane::agent {

// The run's sealed file checkpoints; defined with the checkpoint journal.

// Name to 64-bit fingerprint (`text_fingerprint`): the write guard maps a path, as the model
// wrote it, to the fingerprint of the content this run last wrote there.
using FingerprintMap = std::unordered_map<std::string, std::uint64_t>;

// Normalised paths (`normalize_tool_path`) the run has read, written or edited; only grows.
using TouchedSet = std::set<std::string, std::less<>>;

struct TurnStatistics {
  std::chrono::steady_clock::time_point start;
  std::uint32_t model_calls = 0;
  std::uint32_t tool_calls = 0;
  std::uint32_t tool_failures = 0;
};

// Whole milliseconds from `start` to now; 0 when the clock went backwards.
std::uint64_t whole_ms_since(std::chrono::steady_clock::time_point start);

// One performed action kept when the context asks for recorded actions.
struct RecordedAction {
  std::string tool;
  json::Value params;
};

struct RunState {
  // Seeded with the run's history (the base messages), no events at the start.
  EventLog log;
  std::shared_ptr<records::CheckpointJournal> checkpoints;  // present when the run keeps checkpoints
  StopSignal stop;                                 // set: the run is asked to stop

  TurnStatistics stats;                  // the start instant and the model and tool counters
  std::uint64_t actions_completed = 0;   // successful tool calls, research, device, spawn, delegation steps
  std::uint32_t refusal_nudges = 0;
  std::uint32_t unfinished_nudges = 0;
  std::uint32_t verify_fix_attempts = 0;
  bool denied = false;                   // some tool call of the run was denied by policy

  std::vector<std::string> written_paths;  // in order of first write, no duplicates
  std::vector<std::string> tool_results;   // result texts of tools, sub-agents and delegations
  std::vector<std::string> action_labels;  // one short description per performed action
  std::vector<RecordedAction> recorded_actions;
  std::vector<memory::PatternAction> episode_actions;  // what the run did, for its memory episode
  skills::SkillUseRecord skill_use;                     // the skills the run used
  TouchedSet touched;
  FingerprintMap write_guard;
  LoopGuardMemory loop_guard;

  std::shared_ptr<const tools::verification::VerifyReport> verify_report;  // the latest one
  std::optional<std::string> last_failed_path;  // the file that last failed verification
  bool searched_for_stuck_call = false;
};

// A state with the log, the checkpoint journal and the stop signal; every other field empty or
// zero and the start instant now.
RunState new_run_state(EventLog log, std::shared_ptr<records::CheckpointJournal> checkpoints, StopSignal stop);

// Adds a written path unless it is already listed; true when it was added.
bool record_written_path(RunState& state, std::string_view path);

}  // namespace corvane::agent
