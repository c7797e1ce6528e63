#include "mcp/mcp_inspector.h"

#include <algorithm>

#include "core/seams.h"
#include "secrets/redact.h"
#include "secrets/session_scope.h"

namespace corvane::mcp {
namespace {

// Redacts the current scope's secrets from what a record carries of the call's content; an
// unreadable scope empties those fields instead.
class RecordRedactor {
 public:
  RecordRedactor() {
    auto list = secrets::current_scope_secrets();
    if (list) secrets_ = std::move(*list);
  }

  void redact(json::Value& value) const {
    if (!secrets_) {
      value = json::Value();
    } else if (!secrets_->empty()) {
      secrets::redact_secrets_in_json(*secrets_, value);
    }
  }
  void redact(std::string& text) const {
    if (!secrets_) {
      text.clear();
    } else if (!secrets_->empty()) {
      secrets::redact_secrets_in_text(*secrets_, text);
    }
  }
  void redact(std::optional<std::string>& text) const {
    if (text) redact(*text);
  }

 private:
  secrets::SecretList secrets_;  // null when the scope could not be read
};

void erase_id(std::vector<std::string>& ids, std::string_view id) {
  ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
}

}  // namespace

void McpInspector::start_mcp_call_record(McpCallRecord record) {
  RecordRedactor().redact(record.params);
  McpCallRecord published = record;
  {
    std::lock_guard lock(mutex_);
    std::vector<std::string>& thread_calls = call_ids_by_thread_[record.thread_id];
    erase_id(thread_calls, record.id);
    thread_calls.push_back(record.id);
    const std::string id = record.id;
    records_.insert_or_assign(id, std::move(record));
    if (records_.size() > kMcpRecordLimit) evict_oldest();
  }
  feed_.send(std::move(published));
}

std::optional<McpCallRecord> McpInspector::finish_mcp_call_record(std::string_view call_id,
                                                                  McpCallCompletion completion,
                                                                  std::optional<std::string> full_response) {
  RecordRedactor redactor;
  redactor.redact(completion.response);
  redactor.redact(completion.error_message);
  redactor.redact(full_response);
  McpCallRecord finished;
  {
    std::lock_guard lock(mutex_);
    auto found = records_.find(call_id);
    if (found == records_.end()) return std::nullopt;
    found->second.completion = std::move(completion);
    found->second.completed_at = wall_now();
    finished = found->second;
    if (full_response) full_responses_.insert_or_assign(std::string(call_id), std::move(*full_response));
  }
  feed_.send(finished);
  return finished;
}

void McpInspector::evict_oldest() {
  std::vector<std::pair<McpTimestamp, const McpCallRecord*>> by_age;
  by_age.reserve(records_.size());
  for (const auto& [id, record] : records_) by_age.emplace_back(record.ordering_key(), &record);
  const std::size_t excess = records_.size() - kMcpRecordLimit;
  std::partial_sort(by_age.begin(), by_age.begin() + static_cast<std::ptrdiff_t>(excess), by_age.end(),
                    [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<std::string, std::string>> evicted;  // id, thread
  for (std::size_t at = 0; at < excess; ++at) evicted.emplace_back(by_age[at].second->id, by_age[at].second->thread_id);
  for (const auto& [id, thread] : evicted) {
    records_.erase(id);
    full_responses_.erase(id);
    if (auto calls = call_ids_by_thread_.find(thread); calls != call_ids_by_thread_.end()) {
      erase_id(calls->second, id);
      if (calls->second.empty()) call_ids_by_thread_.erase(calls);
    }
  }
}

std::optional<McpCallRecord> McpInspector::record(std::string_view call_id) const {
  std::lock_guard lock(mutex_);
  auto found = records_.find(call_id);
  if (found == records_.end()) return std::nullopt;
  return found->second;
}

std::size_t McpInspector::record_count() const {
  std::lock_guard lock(mutex_);
  return records_.size();
}

std::vector<std::string> McpInspector::call_ids_of_thread(std::string_view thread_id) const {
  std::lock_guard lock(mutex_);
  auto found = call_ids_by_thread_.find(thread_id);
  return found == call_ids_by_thread_.end() ? std::vector<std::string>{} : found->second;
}

std::optional<std::string> McpInspector::full_response(std::string_view call_id) const {
  std::lock_guard lock(mutex_);
  auto found = full_responses_.find(call_id);
  if (found == full_responses_.end()) return std::nullopt;
  return found->second;
}

std::shared_ptr<McpInspector> new_mcp_inspector() { return std::make_shared<McpInspector>(); }

}  // namespace corvane::mcp
