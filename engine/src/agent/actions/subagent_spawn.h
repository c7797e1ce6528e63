#pragma once
// One spawned sub-agent: a complete nested agent run for one task of a spawn action, under the
// system prompt chosen for that task (a catalogued specialist's overlay after the generic
// sub-agent block when the sub-agent target selects one that brings an overlay, else the
// generic block), with the task (and its fan-out boundary) as its only message. The nested
// run's answer is the result; a failure becomes text.
//
// The specialist catalogue lives with the pipelines, a higher tier: it reaches this area
// through `specialist_overlay_slot()`, empty until boot installs one, so that until then every
// spawn takes the generic prompt. Safe from any thread; the sub-agents of one spawn run
// concurrently.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "agent/actions/child_run.h"
#include "core/error.h"
#include "core/process_slot.h"

namespace corvane::invocation::targets {
struct Selection;
}

namespace corvane::agent::actions {

// The prompt overlays of the specialist catalogue, by specialist id (exact match). A catalogue
// that cannot be read at that moment answers none. Implementations are shared by every spawn.
class SpecialistPromptOverlays {
 public:
  virtual ~SpecialistPromptOverlays() = default;
  virtual std::optional<std::string> prompt_overlay(std::string_view specialist_id) const = 0;
};

ProcessSlot<const SpecialistPromptOverlays>& specialist_overlay_slot();

// Runs one nested agent run to its answer (the run entry, for production).
// Filled by `production_step_services` (agent/run/agent_step.cpp) with the run entry; tests script it.
using NestedRun = std::function<Result<std::string>(ChildRunArgs args)>;

struct SpawnInput {
  std::string task;
  std::string parent_mode;   // the mode the nested run starts from
  std::string context_text;  // appended after the task when not empty
  std::string thread_label;  // the selection's thread: the trace context's thread, or "interactive"
};

// The parent's mode, or "coding" when the classifier's answer is a mode word.
std::string subagent_mode(const std::optional<std::string>& classified, std::string_view parent_mode);

// The generic block for a failed or fallback selection, for a selection without a specialist
// id, and for a specialist without an overlay; otherwise the block followed by the overlay.
std::string subagent_system_prompt(const Result<invocation::targets::Selection>& selection);

// "{task}\n\n{context}", or the task alone when the context is empty.
std::string subagent_user_message(std::string_view task, std::string_view context_text);

// The mode (asking the parent's mode classifier when it has one), the selection through the
// sub-agent front on the process-wide gateway, the prompt, one user message, and the nested
// run on a child context derived from the parent's. The answer, or "(sub-agent failed: {})".
std::string spawn_subagent(const AgentToolContext& parent, runtime::PermissionMode permission_mode, const StopSignal& stop,
                           const SpawnInput& input, const NestedRun& run);

}  // namespace corvane::agent::actions
