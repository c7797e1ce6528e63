#pragma once
// The response bodies of the local model daemon protocol (`RespBody`, tagged "kind"), in the
// protocol's declared order, and the records they carry. Plain values. Their wire form is
// read and written by daemon/protocol; the alternative's index in `RespBody` is its place in
// `kResponseKinds`.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/action_outcome.h"
#include "core/error.h"
#include "daemon/request_bodies.h"

namespace corvane::daemon {

// One model resident in the daemon.
struct LoadedModel {
  std::string hash;
  std::optional<std::string> role;  // the daemon writes none
  std::uint64_t rss_bytes = 0;

  bool operator==(const LoadedModel&) const = default;
};

// The daemon's status counters; carried inline in the "stats" answer.
struct DaemonStats {
  std::uint32_t clients = 0;
  std::vector<LoadedModel> loaded_models;
  ResourceCaps caps;
  std::uint64_t mem_budget_bytes = 0;
  std::uint64_t mem_used_bytes = 0;
  std::uint32_t queue_depth = 0;
  std::uint64_t evictions = 0;

  bool operator==(const DaemonStats&) const = default;
};

struct AttachedReply {
  std::string daemon_version;
  bool should_update = false;
  // An added member: how often the daemon says it still works (milliseconds) in an exchange
  // that takes longer, to a client that takes keep-alives. A daemon of an earlier release sends
  // none: it keeps only a generation alive.
  std::optional<std::uint64_t> keep_alive_ms;
  // An added member: why the daemon refuses every shell and check command it would run (bubblewrap
  // is installed where it runs but makes no sandbox there), for the engine to say where the user
  // sees it. None when its commands are sandboxed, or run unconfined by the user's choice.
  std::optional<std::string> tool_sandbox_refusal;

  bool operator==(const AttachedReply&) const = default;
};
struct DetachedReply {
  bool operator==(const DetachedReply&) const = default;
};
struct HealthReply {
  std::string daemon_version;
  std::uint64_t uptime_secs = 0;

  bool operator==(const HealthReply&) const = default;
};
struct StatsReply {
  DaemonStats stats;

  bool operator==(const StatsReply&) const = default;
};
struct ModelLoadedReply {
  std::string hash;

  bool operator==(const ModelLoadedReply&) const = default;
};
struct ModelUnloadedReply {
  bool operator==(const ModelUnloadedReply&) const = default;
};
struct InferChunkReply {
  std::string text;

  bool operator==(const InferChunkReply&) const = default;
};
struct InferDoneReply {
  bool operator==(const InferDoneReply&) const = default;
};
// One vector per text of the "embed" request, in its order.
struct EmbeddingsReply {
  std::vector<std::vector<float>> vectors;

  bool operator==(const EmbeddingsReply&) const = default;
};
// "classified": an operation-mode name and the daemon's confidence in it (0..1, not checked).
struct ClassifiedReply {
  std::string category;
  float confidence = 0.0f;

  bool operator==(const ClassifiedReply&) const = default;
};
struct SummaryReply {
  std::string text;

  bool operator==(const SummaryReply&) const = default;
};
struct WorkspaceOpenedReply {
  std::string workspace_id;

  bool operator==(const WorkspaceOpenedReply&) const = default;
};
struct WorkspaceClosedReply {
  bool operator==(const WorkspaceClosedReply&) const = default;
};
// `status` and `cause` are added members: a daemon of an earlier release sends neither, and
// the engine then reads the output against the tool runtime's own failure forms.
// A status name this build does not know reads as none.
struct ExecResultReply {
  std::string output;
  std::optional<ActionStatus> status;
  std::optional<std::string> cause;

  bool operator==(const ExecResultReply&) const = default;
};
// `owner` holds the claim after the request: the claimant when granted, else the holder.
struct SchedulerClaimReply {
  bool granted = false;
  std::string owner;

  bool operator==(const SchedulerClaimReply&) const = default;
};
struct SchedulersReleasedReply {
  bool operator==(const SchedulersReleasedReply&) const = default;
};
// Answers both "subscribe_hitl" and "unsubscribe_hitl".
struct HitlSubscribedReply {
  bool operator==(const HitlSubscribedReply&) const = default;
};
// A decided approval, pushed with id 0 to a subscribed connection.
struct HitlDecisionReply {
  std::string approval_id;
  std::string decision;
  std::optional<std::string> note;

  bool operator==(const HitlDecisionReply&) const = default;
};
struct EgressChunkReply {
  std::string bytes;

  bool operator==(const EgressChunkReply&) const = default;
};
struct EgressDoneReply {
  std::uint16_t status = 0;
  std::optional<std::string> body;  // none when the body went out in chunks

  bool operator==(const EgressDoneReply&) const = default;
};
// `cause` is an added member: the failure's `EngineError::Cause` by its wire name, which the
// daemon gives every failed inference. A daemon of an earlier release sends none; the engine
// then reads the message for the one cause it must know (a grammar-decode failure).
struct ErrorReply {
  std::string message;
  std::optional<std::string> cause;

  bool operator==(const ErrorReply&) const = default;
};

// "unspecified", "timed_out", "cancelled", "unauthenticated", "not_found", "unreachable",
// "grammar_decode": a cause's wire name.
std::string_view error_cause_name(EngineError::Cause cause);
// The cause a wire name stands for; Unspecified for a name this build does not know.
EngineError::Cause error_cause_of(std::string_view name);

// An added kind: the daemon still works on the exchange's request; sent only to a client that
// takes keep-alives (`AttachRequest::keep_alives`), every keep-alive period without an answer.
struct KeepAliveReply {
  bool operator==(const KeepAliveReply&) const = default;
};

using RespBody =
    std::variant<AttachedReply, DetachedReply, HealthReply, StatsReply, ModelLoadedReply, ModelUnloadedReply,
                 InferChunkReply, InferDoneReply, EmbeddingsReply, ClassifiedReply, SummaryReply,
                 WorkspaceOpenedReply, WorkspaceClosedReply, ExecResultReply, SchedulerClaimReply,
                 SchedulersReleasedReply, HitlSubscribedReply, HitlDecisionReply, EgressChunkReply, EgressDoneReply,
                 ErrorReply, KeepAliveReply>;

// The "kind" of each `RespBody` alternative, in the same order.
inline constexpr std::array<std::string_view, 22> kResponseKinds = {
    "attached",         "detached",           "health",          "stats",         "model_loaded",
    "model_unloaded",   "infer_chunk",        "infer_done",      "embeddings",    "classified",
    "summary",          "workspace_opened",   "workspace_closed", "exec_result",  "scheduler_claim",
    "schedulers_released", "hitl_subscribed", "hitl_decision",   "egress_chunk",  "egress_done",
    "error",            "keep_alive",
};
static_assert(std::variant_size_v<RespBody> == kResponseKinds.size());

// The debug form used in messages ("attach refused: {}", "unexpected: {}"): the variant name,
// then " { field: value, … }" for a variant with fields (strings quoted, lists in brackets,
// absent values None, present Some(…)); `Stats` as "Stats(DaemonStats { … })".
std::string render_response(const RespBody& body);

}  // namespace corvane::daemon
