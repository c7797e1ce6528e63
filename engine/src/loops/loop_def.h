#pragma once
// Loops: recurring agent work kept as JSON files (definitions and runs), the served selection
// of loops and the table of runs in flight. The area includes tiers 1 to 9.
//
// A loop definition: the request every iteration runs, where iterations come from, when the
// loop ends, its pace and its thread policy. Plain values; reading, checking and writing them
// touches no shared state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.h"
#include "core/json.h"

namespace corvane::loops {

enum class EnumeratorVia { Connector, Cell, Mcp };
std::string_view enumerator_via_name(EnumeratorVia via);

// The tool call that lists a loop's work items.
struct WorkItemEnumerator {
  EnumeratorVia via = EnumeratorVia::Connector;
  std::string target;
  std::string tool;
  json::Value args;        // any JSON value; null when absent
  std::string items_path;  // where the list lies in the tool's result; empty: the result itself

  bool operator==(const WorkItemEnumerator&) const = default;
};

struct RepeatSource {
  bool operator==(const RepeatSource&) const = default;
};
struct WorkItemsSource {
  WorkItemEnumerator enumerator;
  bool operator==(const WorkItemsSource&) const = default;
};
using LoopSource = std::variant<RepeatSource, WorkItemsSource>;

struct AllItemsDone {
  bool operator==(const AllItemsDone&) const = default;
};
struct ConditionMet {
  std::string text;
  bool operator==(const ConditionMet&) const = default;
};
struct Unbounded {
  bool operator==(const Unbounded&) const = default;
};
using TerminationCondition = std::variant<AllItemsDone, ConditionMet, Unbounded>;

struct Termination {
  TerminationCondition condition = Unbounded{};
  std::uint32_t max_iterations = 0;
  std::optional<std::uint64_t> max_tokens;  // stored and written back; not applied

  bool operator==(const Termination&) const = default;
};

struct ContinuousCadence {
  bool operator==(const ContinuousCadence&) const = default;
};
struct IntervalCadence {
  std::uint64_t secs = 0;
  bool operator==(const IntervalCadence&) const = default;
};
// Stored and written back; runs do not pace themselves by it.
using Cadence = std::variant<ContinuousCadence, IntervalCadence>;

enum class ThreadPolicy { FreshPerIteration, SingleThread };
std::string_view thread_policy_name(ThreadPolicy policy);

struct LoopDef {
  std::string id;
  std::string name;
  std::string request;  // "{{item}}" stands for the current work item
  LoopSource source = RepeatSource{};
  Termination termination;
  Cadence cadence = ContinuousCadence{};
  ThreadPolicy thread_policy = ThreadPolicy::FreshPerIteration;
  std::string config_ref;  // carried unchanged

  bool operator==(const LoopDef&) const = default;
};

// The largest `maxIterations` a stored definition may ask for.
inline constexpr std::uint32_t kMaxLoopIterations = 100000;

// Reads one definition from a whole JSON document (only white space may follow it). Errors
// are Serialization errors naming what was wrong, ending in "at line {l} column {c}".
Result<LoopDef> parse_loop_def(std::string_view text);
// The same rules over an already parsed value, such as an entry of a published configuration.
Result<LoopDef> loop_def_from_json(const json::Value& value);

// The first failing check's message ("loop id is required", …); none when the definition
// may be stored.
std::optional<std::string> validate_loop_def(const LoopDef& def);

// The stored form: two-space pretty JSON, every key in field order, no final newline.
std::string write_loop_def(const LoopDef& def);

}  // namespace corvane::loops
