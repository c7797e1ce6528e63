#pragma once
// The agent loop: one run from request to answer, with its prompts, tools, memory files and
// learning. Tier 8: it may include its own tier and every lower one. This folder holds what
// every stage of a run shares; the stages live in the sub-folders (see README.md).
//
// The context of one agent run (`AgentToolContext`): what the caller of a run builds and every
// stage of the run reads: the model and workspace, the strategy choice, the model client and
// governor, the event sink and the services that ask the user, the catalogues of extension
// tools, memory, skills and the reviewer, the run's flags, and the few values the stages of a
// run share and change: the run's permission state (`posture`), the provenance set and the
// recalled pattern ids. A nested run gets a context derived from its parent's.
//
// Ownership and threads: the caller fills the plain members before the run starts; after that
// they are read-only, so the concurrent sub-agents and gates of a run may read them from any
// thread. The posture guards itself (atomics); the provenance set and the
// recalled pattern ids are guarded by their own mutexes (use `record_provenance` and the
// accessors below). The context is neither copied nor moved: share it by reference or
// through a shared pointer for as long as the run lasts.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "agent/run_events.h"
#include "agent/run_services.h"
#include "invocation/provenance.h"
#include "runtime/run_posture.h"

namespace corvane::llm {
class ModelClient;
}
namespace corvane::resources {
class ResourceGovernor;
}
namespace corvane::agent {

// The loaded hook set is an ordered list, shared read-only by every run; "no hooks" is an
// absent set.
using HookSet = std::vector<gates::Hook>;

// The service handles (`RunServices`) are plain members set by the caller like the rest.
struct AgentToolContext : RunServices {
  AgentToolContext();
  AgentToolContext(const AgentToolContext&) = delete;
  AgentToolContext& operator=(const AgentToolContext&) = delete;

  // ---- set by the caller before the run, then read-only ----
  std::string model;  // the role name or model-catalogue id of the run's model calls
  std::filesystem::path workspace;
  std::vector<std::string> allowed_strategies;  // empty allows all
  std::optional<std::string> thread_id;         // also the durable run id
  std::optional<std::string> strategy;
  std::optional<std::string> mode;  // "chat" when absent
  std::optional<std::string> default_strategy;
  // The routing model client: every model call of the run goes through it.
  std::shared_ptr<const llm::ModelClient> router;
  std::shared_ptr<resources::ResourceGovernor> governor;
  // Never null: a run without a view gets the discarding sink.
  std::shared_ptr<RunEventSink> events;
  std::shared_ptr<ModeClassifier> mode_classifier;  // labels the tasks of a spawn
  std::uint32_t depth = 0;                       // 0 for a top-level run
  std::uint32_t max_subagents = 0;               // the largest number of parallel sub-agents
  std::uint32_t playbook_limit = 3;  // how many matching playbooks the supervisor prompt keeps
  bool read_only_turn = false;       // the turn's mode allows no writes
  bool open_checkpoints = false;     // the run keeps a file checkpoint journal
  bool execution_context = false;    // a goal or execution run, where write cells may run
  bool require_source_files = false;  // the turn is expected to write program source
  bool device_use = false;           // device use is enabled for the configuration
  bool build_mode = false;           // the run must produce files on disk
  bool verify_on_finish = false;
  bool record_actions = false;       // keep the performed actions with their parameters

  // The run's permission state (runtime/run_posture.h), set by the caller before the run like
  // the members above (a child's from its parent's, `RunPosture::child_of`); never null. The
  // run's start adds the trust store's answer, the permission gate changes it, and the worker
  // grant decisions of the run read the same object.
  std::shared_ptr<runtime::RunPosture> posture = std::make_shared<runtime::RunPosture>();

  // ---- shared by the stages of the run ----

  // Copies of the guarded lists.
  std::vector<invocation::Provenance> provenance() const;
  std::vector<std::string> recalled_pattern_ids() const;
  void add_recalled_pattern_ids(std::span<const std::string> ids);
  // Takes the recalled ids out, leaving the list empty.
  std::vector<std::string> take_recalled_pattern_ids();
  void clear_provenance();

 private:
  friend void record_provenance(AgentToolContext& context, std::span<const invocation::Provenance> values);

  mutable std::mutex provenance_mutex_;
  std::vector<invocation::Provenance> provenance_;  // guarded by provenance_mutex_
  mutable std::mutex recalled_mutex_;
  std::vector<std::string> recalled_pattern_ids_;  // guarded by recalled_mutex_
};

// Adds the values to the run's provenance set; a value already present (same kind and, for
// kinds that carry one, the same source text) is skipped.
void record_provenance(AgentToolContext& context, std::span<const invocation::Provenance> values);

}  // namespace corvane::agent
