/*
 * Turns observations from the reviewer, the agent loop and the worker execution service into feed
 * events for the process-wide journal. Each recording function has the matching builder make the
 * detail object, wraps it in a `FeedEvent` with its source and hands it to `journal_append`. The
 * builders touch no shared state, so a detail can be built without a journal.
 */
#include "invocation/journal/journal_feeds.h"

#include <cmath>

#include "invocation/journal/invocation_journal.h"
#include "invocation/trace.h"

namespace corvane::invocation::journal {

json::Value review_feed_detail(bool accepted, std::string_view guidance, float score) {
  json::Value detail = json::Value::object();
  detail["verdict"] = accepted ? "accept" : "revise";
  // JSON has no notation for NaN or infinity, so such a score becomes null. Widening keeps the
  // float's own value: 0.1f is stored as about 0.10000000149.
  detail["score"] = std::isfinite(score) ? json::Value(static_cast<double>(score)) : json::Value(nullptr);
  detail["guidance"] = std::string(guidance);
  return detail;
}

json::Value loop_feed_detail(std::string_view strategy, std::string_view mode, std::uint32_t turns,
                             std::uint32_t tool_calls, std::uint32_t compactions, std::string_view terminal,
                             std::string_view band) {
  // The order of these assignments does not reach the file: the JSON layer prints keys in byte
  // order, so "band" comes first and "turns" last.
  json::Value detail = json::Value::object();
  detail["strategy"] = std::string(strategy);
  detail["mode"] = std::string(mode);
  detail["band"] = std::string(band);
  detail["terminal"] = std::string(terminal);
  detail["turns"] = turns;
  detail["toolCalls"] = tool_calls;
  detail["compactions"] = compactions;
  return detail;
}

json::Value worker_feed_detail(const WorkerJournalRecord& record) {
  json::Value detail = json::Value::object();
  detail["seq"] = record.seq;
  detail["kind"] = record.kind;
  detail["invocationId"] = record.invocation_id;
  detail["workerId"] = record.worker_id;
  detail["capabilityClass"] = record.capability_class ? json::Value(*record.capability_class) : json::Value(nullptr);
  detail["zone"] = record.zone;
  detail["grantRef"] = record.grant_ref;
  detail["status"] = record.status;
  if (!record.reason.empty()) detail["reason"] = record.reason;
  detail["paramKeys"] = record.param_keys;
  detail["consumed"] = json::Value{{"memPeakMb", record.mem_peak_mb}, {"cpuMs", record.cpu_ms}, {"wallMs", record.wall_ms}};
  detail["callerNodeId"] = record.caller_node_id;
  return detail;
}

void journal_record_review_verdict(std::string_view thread_id, bool accepted, std::string_view guidance, float score) {
  journal_append(thread_id, std::nullopt, FeedEvent{FeedSource::Review, review_feed_detail(accepted, guidance, score)});
}

void journal_record_loop_summary(std::string_view thread_id, std::string_view strategy, std::string_view mode,
                                 std::uint32_t turns, std::uint32_t tool_calls, std::uint32_t compactions,
                                 std::string_view terminal, std::string_view band) {
  journal_append(thread_id, std::nullopt,
                 FeedEvent{FeedSource::Loop,
                           loop_feed_detail(strategy, mode, turns, tool_calls, compactions, terminal, band)});
}

// Thread and trace id fall back separately: without a context the entry has neither, while a
// context that lacks a thread id still gives its trace id to an entry filed under "untracked".
void journal_record_worker_invocation(const WorkerJournalRecord& record) {
  auto context = current_trace_context();
  std::string thread_id(kUntrackedThread);
  std::optional<std::string> trace_id;
  if (context) {
    if (context->thread_id) thread_id = *context->thread_id;
    trace_id = context->trace_id;
  }
  journal_append(thread_id, std::move(trace_id), FeedEvent{FeedSource::Wes, worker_feed_detail(record)});
}

}  // namespace corvane::invocation::journal
