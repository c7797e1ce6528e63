#pragma once
// The durable account of one run of a loop: which loop, when it started, where it stands,
// one entry per iteration and one per work item. Plain values: the runner owns the record it
// updates, and every read from the store yields a fresh copy.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace corvane::loops {

// Only Running changes; the other three are final.
enum class LoopRunState { Running, Stopped, Done, Failed };
// "running", "stopped", "done", "failed".
std::string_view loop_run_state_name(LoopRunState state);

struct IterComplexity {
  float score = 0;  // a whole-number percentage from 0 to 100
  std::string path;

  bool operator==(const IterComplexity&) const = default;
};

struct LoopIteration {
  std::uint32_t seq = 0;  // 1 for the first iteration
  std::string thread_id;
  IterComplexity complexity;
  std::string terminal;  // "done", "error: {}" or "enumeration failed: {}"
  std::string summary;   // the turn's reply text; empty when the iteration failed
  // The actions the iteration's turn was refused at once because they needed an approval and a
  // loop run has no one to ask: each says which action waited for whom.
  std::vector<std::string> awaited_approvals;

  bool operator==(const LoopIteration&) const = default;
};

struct LoopItem {
  std::string key;    // the text that stood for "{{item}}"
  std::string state;  // the latest outcome: "done" or "failed"
  std::vector<std::uint32_t> iterations;

  bool operator==(const LoopItem&) const = default;
};

struct LoopRun {
  std::string loop_id;
  std::string run_id;
  std::int64_t started_at = 0;  // milliseconds since the Unix epoch
  std::vector<LoopIteration> iterations;
  std::vector<LoopItem> items;
  LoopRunState state = LoopRunState::Running;

  bool operator==(const LoopRun&) const = default;
};

LoopRun new_loop_run(std::string loop_id, std::string run_id, std::int64_t started_at);

// Records one work item's outcome: an item with the same key (byte for byte) takes the new
// state and lists `seq` once; otherwise a new item is appended.
void record_loop_item(LoopRun& run, std::string_view key, std::string_view state, std::uint32_t seq);

// Reads one record from a whole JSON document (object or array form). Errors are
// Serialization errors ending in "at line {l} column {c}".
Result<LoopRun> parse_loop_run(std::string_view text);
// The stored form: two-space pretty JSON, every key in field order, no final newline. A score
// that is not finite has no JSON form and is written as 0.0.
std::string write_loop_run(const LoopRun& run);

}  // namespace corvane::loops
