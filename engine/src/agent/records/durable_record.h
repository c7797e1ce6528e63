#pragma once
// The checkpoint record a durable run writes after every turn, and its JSON form: compact,
// keys in the order run_id, step, strategy, log; the log's seed messages in the thread store's
// chat-message JSON, each event as a one-key object tagged by its variant name, a terminal
// reason as its stored name ("NormalCompletion") or a one-key object with its fields.

#include <cstdint>
#include <string>

#include "agent/event_log.h"
#include "agent/loop_strategy.h"
#include "core/error.h"
#include "core/json_fwd.h"

namespace corvane::agent::records {

struct DurableRecord {
  std::string run_id;  // the context's thread id, or "loop"
  std::uint64_t step = 0;
  LoopStrategy strategy = LoopStrategy::Durable;
  EventLog log;  // a full copy taken right after the turn
};

json::Ordered terminal_reason_json(const TerminalReason& reason);
json::Ordered log_event_json(const LogEvent& event);
// Serialization errors only when a seed message cannot be written as the thread store writes it.
Result<json::Ordered> event_log_json(const EventLog& log);
Result<json::Ordered> durable_record_json(const DurableRecord& record);

}  // namespace corvane::agent::records
