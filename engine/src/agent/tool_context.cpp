/*
 * Guards the two lists that the stages of a run change, each under its own mutex. Readers get
 * copies, so they can iterate without holding a lock.
 */
#include "agent/tool_context.h"

#include <algorithm>

namespace corvane::agent {

// Starts with the discarding sink, so events can be used before a caller sets its own.
AgentToolContext::AgentToolContext() : events(new_discarding_event_sink()) {}

std::vector<invocation::Provenance> AgentToolContext::provenance() const {
  std::lock_guard lock(provenance_mutex_);
  return provenance_;
}

void AgentToolContext::clear_provenance() {
  std::lock_guard lock(provenance_mutex_);
  provenance_.clear();
}

std::vector<std::string> AgentToolContext::recalled_pattern_ids() const {
  std::lock_guard lock(recalled_mutex_);
  return recalled_pattern_ids_;
}

void AgentToolContext::add_recalled_pattern_ids(std::span<const std::string> ids) {
  std::lock_guard lock(recalled_mutex_);
  recalled_pattern_ids_.insert(recalled_pattern_ids_.end(), ids.begin(), ids.end());
}

std::vector<std::string> AgentToolContext::take_recalled_pattern_ids() {
  std::lock_guard lock(recalled_mutex_);
  // Reading and emptying under one lock means an id added by another thread is either returned
  // here or kept for the next take.
  return std::exchange(recalled_pattern_ids_, {});
}


void record_provenance(AgentToolContext& context, std::span<const invocation::Provenance> values) {
  std::lock_guard lock(context.provenance_mutex_);
  for (const auto& value : values) {
    // A linear search keeps the values in the order they were first recorded; duplicates within
    // the given span are dropped too.
    auto& set = context.provenance_;
    if (std::find(set.begin(), set.end(), value) == set.end()) set.push_back(value);
  }
}

}  // namespace corvane::agent
