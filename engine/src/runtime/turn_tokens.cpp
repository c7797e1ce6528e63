/*
 * Counts tokens and remembers approvals, with one mutex per object, and builds the task context
 * that adds a component binding to those already in scope.
 */
#include "runtime/turn_tokens.h"

#include "core/unicode_text.h"

namespace corvane::runtime {

namespace {

TaskContext with_binding(std::string_view name, std::string_view reference) {
  TaskContext context = current_task_context();
  auto trimmed_name = trim_unicode(name);
  auto trimmed_reference = trim_unicode(reference);
  if (trimmed_name.empty() || trimmed_reference.empty()) return context;
  // Other contexts may share the current list through its pointer, so the new pair goes into a
  // copy and their view stays unchanged.
  auto bindings = context.component_bindings ? std::make_shared<ComponentBindings>(*context.component_bindings)
                                             : std::make_shared<ComponentBindings>();
  bindings->emplace_back(trimmed_name, trimmed_reference);
  context.component_bindings = std::move(bindings);
  return context;
}

}  // namespace

ComponentBindingScope::ComponentBindingScope(std::string_view name, std::string_view reference)
    : scope_(with_binding(name, reference)) {}

void TokenCounters::add(std::span<const std::string> keys, std::uint64_t tokens) {
  // The total grows once per call however many keys follow: 50 tokens for keys a and b add 50 in
  // all and 50 under each. A key listed twice is charged twice.
  total_.fetch_add(tokens, std::memory_order_relaxed);
  std::lock_guard lock(mutex_);
  for (const auto& key : keys) {
    auto found = by_key_.find(key);
    if (found == by_key_.end()) found = by_key_.emplace(key, 0).first;
    found->second += tokens;
  }
}

std::uint64_t TokenCounters::get(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto found = by_key_.find(key);
  return found == by_key_.end() ? 0 : found->second;
}

bool TurnTokenState::is_approved(std::string_view approval_key) const {
  std::lock_guard lock(mutex_);
  return approved_.find(approval_key) != approved_.end();
}

void TurnTokenState::approve(std::string approval_key) {
  std::lock_guard lock(mutex_);
  approved_.insert(std::move(approval_key));
}

}  // namespace corvane::runtime
