#pragma once
// The line format of the invocation journal: one `Entry` (sequence number, time stamp,
// thread, trace) around one `JournalEvent`, written as one compact JSON line whose object
// keys print in ascending byte order at every depth. The event is tagged internally by its
// "kind" member. `journal_entry_from_json` is the strict inverse of the writer: every value
// the writer produces (before or after secret redaction) reads back to an equal entry.
// Plain values; the functions keep no state and take no lock.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "invocation/kinds.h"
#include "invocation/outcome.h"
#include "invocation/records.h"
#include "core/error.h"
#include "core/json.h"

namespace corvane::invocation {

// Which part of the engine reported a feed event.
enum class FeedSource : std::uint8_t { Wes, Hc, Fleet, Plugin, Review, Hitl, Loop, Rail };
inline constexpr std::array<std::string_view, 8> kFeedSourceNames = {
    "wes", "hc", "fleet", "plugin", "review", "hitl", "loop", "rail",
};
std::string_view feed_source_name(FeedSource source);

// The outcome of one gated invocation ("kind": "invocation").
struct InvocationEvent {
  std::string invocation_id;
  TargetKind target_class = TargetKind::Model;  // "class"
  std::string target;
  std::string operation;
  OutcomeVariant status = OutcomeVariant::Ok;
  Grants grants;
  Consumed consumed;
  std::vector<Verdict> verdicts;
  std::vector<StageDecision> decisions;

  bool operator==(const InvocationEvent&) const = default;
};

// The timing of one gated invocation ("kind": "span").
struct SpanRecord {
  std::string span_id;
  std::optional<std::string> parent_span_id;
  std::string trace_id;
  TargetKind target_class = TargetKind::Model;  // "class"
  std::string target;
  OutcomeVariant status = OutcomeVariant::Ok;
  std::uint64_t pre_us = 0;
  std::uint64_t l2_us = 0;
  std::uint64_t post_us = 0;
  std::uint64_t wall_ms = 0;

  bool operator==(const SpanRecord&) const = default;
};

// One evaluator verdict recorded by itself ("kind": "verdict").
struct VerdictEvent {
  std::string invocation_id;
  Verdict verdict;

  bool operator==(const VerdictEvent&) const = default;
};

// A free-form observation from another part of the engine ("kind": "feed").
struct FeedEvent {
  FeedSource source = FeedSource::Wes;
  json::Value detail;  // copied unchanged; null is a value

  bool operator==(const FeedEvent&) const = default;
};

using JournalEvent = std::variant<InvocationEvent, SpanRecord, VerdictEvent, FeedEvent>;

struct Entry {
  std::uint64_t seq = 0;
  std::int64_t ts_ms = 0;
  std::string thread_id;
  std::optional<std::string> trace_id;
  JournalEvent event;

  bool operator==(const Entry&) const = default;
};

json::Value journal_entry_to_json(const Entry& entry);
// The printed line, compact and ending in "\n".
std::string journal_entry_to_line(const Entry& entry);

// Strict: refuses the whole entry, with an error naming the key or string, for a wrong JSON
// type, a missing required key, an unknown event tag or enumeration name, an integer out of
// range or a non-integer number, and whatever the nested record readers refuse. Unknown keys
// are ignored; "traceId" and "parentSpanId" may be absent or null; "decisions" may be absent.
Result<Entry> journal_entry_from_json(const json::Value& value);
// Parses one line (duplicate keys refused) and reads it as above.
Result<Entry> journal_entry_from_line(std::string_view line);

}  // namespace corvane::invocation
