#pragma once
// The feed observations that other parts of the engine hand the process-wide invocation
// journal: the reviewer's verdict on an answer, the summary of an agent-loop run, and the
// denials and outcomes of the worker execution service. Each builds one feed event whose
// "detail" object has a fixed set of keys and appends it. None fails or waits.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "invocation/journal_line.h"
#include "core/json.h"

namespace corvane::invocation::journal {

// A denial or outcome record of the worker execution service's own journal, as the invocation
// journal copies it.
struct WorkerJournalRecord {
  std::uint64_t seq = 0;
  std::string kind;
  std::string invocation_id;
  std::string worker_id;
  std::optional<std::string> capability_class;  // "read", "write" or "compute"
  std::string zone;
  std::string grant_ref;
  std::string status;
  std::string reason;
  std::vector<std::string> param_keys;
  std::uint32_t mem_peak_mb = 0;
  std::uint64_t cpu_ms = 0;
  std::uint64_t wall_ms = 0;
  std::string caller_node_id;

  bool operator==(const WorkerJournalRecord&) const = default;
};

// {"guidance", "score" (the float widened, null when not finite), "verdict": "accept"/"revise"}
json::Value review_feed_detail(bool accepted, std::string_view guidance, float score);
json::Value loop_feed_detail(std::string_view strategy, std::string_view mode, std::uint32_t turns,
                             std::uint32_t tool_calls, std::uint32_t compactions, std::string_view terminal,
                             std::string_view band);
// "reason" only when not empty; "capabilityClass" null when the record has none.
json::Value worker_feed_detail(const WorkerJournalRecord& record);

// Appends a "review" feed event, without a trace id.
void journal_record_review_verdict(std::string_view thread_id, bool accepted, std::string_view guidance, float score);
// Appends a "loop" feed event, without a trace id.
void journal_record_loop_summary(std::string_view thread_id, std::string_view strategy, std::string_view mode,
                                 std::uint32_t turns, std::uint32_t tool_calls, std::uint32_t compactions,
                                 std::string_view terminal, std::string_view band);
// Appends a "wes" feed event under the current trace context's thread ("untracked" without
// one) and trace id.
void journal_record_worker_invocation(const WorkerJournalRecord& record);

}  // namespace corvane::invocation::journal
