#pragma once
// `McpInspector`: makes MCP traffic observable. Every tool call that reaches a server leaves a
// record when it starts and again when it ends; the inspector keeps the latest 5000 records,
// each thread's call ids in start order, and the whole response of each call whose recorded
// response was cut, and publishes every record on a lossy broadcast feed of 2048 (a subscriber
// that falls behind learns how many it missed; with no subscriber the copy is dropped).
//
// Session secrets (the current secret scope) are redacted from the arguments, the response,
// the whole response and the error text before anything is kept or published; when the scope
// cannot be read, those fields are kept empty rather than risk keeping a secret.
//
// When a start pushes the count past the limit, the records with the oldest ordering key
// (completion time, else start time) go, and with them their thread index entries and whole
// responses, so no map grows without bound.
//
// Created once at boot, shared with the MCP client; safe from any thread. The three maps are
// guarded by `mutex_`; the feed is sent to after it is released.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "runtime/broadcast.h"

namespace corvane::mcp {

inline constexpr std::size_t kMcpInspectorCapacity = 2048;
inline constexpr std::size_t kMcpRecordLimit = 5000;

using McpTimestamp = std::chrono::system_clock::time_point;

// How a call ended.
struct McpCallCompletion {
  std::string status;    // "ok", or "error" when the transport failed or the server set isError
  std::string response;  // the result's compact JSON text, possibly cut; empty after a failure
  std::optional<std::string> error_message;  // the transport failure's text
  std::uint64_t latency_ms = 0;
  McpTimestamp finished_at;
  bool truncated = false;

  bool operator==(const McpCallCompletion&) const = default;
};

// One tool call; `completion` and `completed_at` are absent while it runs.
struct McpCallRecord {
  std::string id;
  std::string thread_id;
  std::string server;
  std::string tool;
  std::string method = "tools/call";
  json::Value params;
  McpTimestamp started_at;
  std::optional<McpCallCompletion> completion;
  std::optional<McpTimestamp> completed_at;

  McpTimestamp ordering_key() const { return completed_at.value_or(started_at); }
  bool operator==(const McpCallRecord&) const = default;
};

class McpInspector {
 public:
  McpInspector() : feed_(kMcpInspectorCapacity) {}

  // Keeps the record (replacing one of the same id), evicts the oldest past the limit, indexes
  // it under its thread and publishes it.
  void start_mcp_call_record(McpCallRecord record);
  // Completes the record of `call_id` (stamping `completed_at`), keeps `full_response` when
  // given, publishes and returns the record; none, storing and publishing nothing, when the
  // record is no longer kept.
  std::optional<McpCallRecord> finish_mcp_call_record(std::string_view call_id, McpCallCompletion completion,
                                                      std::optional<std::string> full_response);

  runtime::Broadcast<McpCallRecord>::Receiver subscribe() { return feed_.subscribe(); }

  // For inspection tools: copies of what is kept.
  std::optional<McpCallRecord> record(std::string_view call_id) const;
  std::size_t record_count() const;
  std::vector<std::string> call_ids_of_thread(std::string_view thread_id) const;
  std::optional<std::string> full_response(std::string_view call_id) const;

 private:
  // Removes one record with its age key, index entry and whole response. Expects `mutex_` held.
  void forget(std::map<std::string, McpCallRecord, std::less<>>::iterator record);

  mutable std::mutex mutex_;
  std::map<std::string, McpCallRecord, std::less<>> records_;  // guarded by mutex_
  // Every kept record by its ordering key, oldest first: eviction takes the front.
  std::set<std::pair<McpTimestamp, std::string>> by_age_;                         // guarded by mutex_
  std::map<std::string, std::deque<std::string>, std::less<>> call_ids_by_thread_;  // guarded by mutex_
  std::map<std::string, std::string, std::less<>> full_responses_;                  // guarded by mutex_
  runtime::Broadcast<McpCallRecord> feed_;
};

std::shared_ptr<McpInspector> new_mcp_inspector();

}  // namespace corvane::mcp
