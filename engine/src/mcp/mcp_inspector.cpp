/*
 * Stores call records under one mutex and publishes copies of them. A call is started and later
 * finished by id; both steps redact before taking the lock and send to the feed after releasing
 * it. The age index holds one pair per record, built from the record's current ordering key, so a
 * change to that key must remove the old pair and add the new one under the same lock. Eviction
 * and replacement share one removal routine, which keeps the indexes in step.
 */
#include "mcp/mcp_inspector.h"

#include <algorithm>

#include "core/seams.h"
#include "secrets/redact.h"
#include "secrets/secret_matcher.h"
#include "secrets/session_scope.h"

namespace corvane::mcp {
namespace {

// Redacts the current scope's secrets from what a record carries of the call's content; an
// unreadable scope empties those fields instead.
class RecordRedactor {
 public:
  RecordRedactor() {
    auto list = secrets::current_scope_secrets();
    // Leaves `readable_` false, so a failed read blanks the fields. An empty list is different:
    // readable with no matcher, which leaves them unchanged.
    if (!list) return;
    readable_ = true;
    if (!(*list)->empty()) matcher_ = secrets::secret_matcher_for(*list);
  }

  void redact(json::Value& value) const {
    if (!readable_) {
      value = json::Value();
    } else if (matcher_) {
      secrets::redact_secrets_in_json(*matcher_, value);
    }
  }
  void redact(std::string& text) const {
    if (!readable_) {
      text.clear();
    } else if (matcher_) {
      secrets::redact_secrets_in_text(*matcher_, text);
    }
  }
  void redact(std::optional<std::string>& text) const {
    // An absent text stays absent, but a present one under an unreadable scope becomes an empty
    // string, not none.
    if (text) redact(*text);
  }

 private:
  bool readable_ = false;
  std::shared_ptr<const secrets::SecretMatcher> matcher_;  // none when the scope holds no secret
};

}  // namespace

void McpInspector::start_mcp_call_record(McpCallRecord record) {
  RecordRedactor().redact(record.params);
  McpCallRecord published = record;
  {
    std::lock_guard lock(mutex_);
    // Without this, the old record's age pair would stay behind and the thread would list the id
    // twice.
    if (auto same = records_.find(record.id); same != records_.end()) forget(same);
    by_age_.emplace(record.ordering_key(), record.id);
    call_ids_by_thread_[record.thread_id].push_back(record.id);
    const std::string id = record.id;
    // The new record is in place before the limit is checked, so it can itself be evicted if its
    // start time is older than every other key. It is published even then.
    records_.emplace(id, std::move(record));
    while (records_.size() > kMcpRecordLimit) forget(records_.find(by_age_.begin()->second));
  }
  feed_.send(std::move(published));
}

std::optional<McpCallRecord> McpInspector::finish_mcp_call_record(std::string_view call_id,
                                                                  McpCallCompletion completion,
                                                                  std::optional<std::string> full_response) {
  // One redactor serves all three fields, so they are judged by the same reading of the scope.
  RecordRedactor redactor;
  redactor.redact(completion.response);
  redactor.redact(completion.error_message);
  redactor.redact(full_response);
  McpCallRecord finished;
  {
    std::lock_guard lock(mutex_);
    auto found = records_.find(call_id);
    if (found == records_.end()) return std::nullopt;
    McpCallRecord& record = found->second;
    // Must come before `completed_at` is set: the key is computed from the record, so a call
    // started at 10:00 and finished at 10:05 would otherwise be looked up under 10:05 and its
    // 10:00 pair would remain.
    by_age_.erase({record.ordering_key(), record.id});
    record.completion = std::move(completion);
    record.completed_at = wall_now();
    by_age_.emplace(record.ordering_key(), record.id);
    // Copied under the lock, because another thread may evict the record once it is released.
    finished = record;
    if (full_response) full_responses_.insert_or_assign(std::string(call_id), std::move(*full_response));
  }
  feed_.send(finished);
  return finished;
}

void McpInspector::forget(std::map<std::string, McpCallRecord, std::less<>>::iterator record) {
  const McpCallRecord& kept = record->second;
  by_age_.erase({kept.ordering_key(), kept.id});
  full_responses_.erase(kept.id);
  if (auto calls = call_ids_by_thread_.find(kept.thread_id); calls != call_ids_by_thread_.end()) {
    // Evicted calls are mostly the thread's oldest, so the search ends near the front.
    if (auto at = std::find(calls->second.begin(), calls->second.end(), kept.id); at != calls->second.end()) {
      calls->second.erase(at);
    }
    if (calls->second.empty()) call_ids_by_thread_.erase(calls);
  }
  // Comes last because `kept` refers into this entry.
  records_.erase(record);
}

std::optional<McpCallRecord> McpInspector::record(std::string_view call_id) const {
  std::lock_guard lock(mutex_);
  auto found = records_.find(call_id);
  if (found == records_.end()) return std::nullopt;
  // Returned as a copy, since the entry may be changed or erased as soon as the lock is released.
  return found->second;
}

std::size_t McpInspector::record_count() const {
  std::lock_guard lock(mutex_);
  return records_.size();
}

std::vector<std::string> McpInspector::call_ids_of_thread(std::string_view thread_id) const {
  std::lock_guard lock(mutex_);
  auto found = call_ids_by_thread_.find(thread_id);
  if (found == call_ids_by_thread_.end()) return {};
  return {found->second.begin(), found->second.end()};
}

std::optional<std::string> McpInspector::full_response(std::string_view call_id) const {
  std::lock_guard lock(mutex_);
  auto found = full_responses_.find(call_id);
  if (found == full_responses_.end()) return std::nullopt;
  return found->second;
}

std::shared_ptr<McpInspector> new_mcp_inspector() { return std::make_shared<McpInspector>(); }

}  // namespace corvane::mcp
