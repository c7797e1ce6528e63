#pragma once
// Learning from a thread before it is deleted: the thread's recent user prompts are mined
// into the served configuration's memory as finished work, the memory's candidates are
// recorded in its adaptation ledger (no model is asked), and the memory is saved. The
// control plane's "delete-learn" runs it and deletes the thread only when it did not fail.
// Keeps no state; safe from any thread.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "published_config/state/bundle.h"
#include "threads/thread_store.h"

namespace corvane::serve::control {

// At most this many of a thread's last user prompts are mined.
inline constexpr std::size_t kLearnedPromptCount = 20;

// What the control plane knows that the pass needs; borrowed for the call.
struct ThreadLearningContext {
  std::optional<published_config::state::ConfigStateKey> served;          // none: no configuration active
  std::shared_ptr<published_config::state::ConfigStateRegistry> bundles;  // none: no memory service
  bool memory_on = false;
};

// True when the pass ran; false, reading nothing, when no configuration is served, there is
// no bundle registry, memory is off, or the served bundle has no memory. The one error is the
// thread's unreadable messages: "load thread: {error}". `thread_id` is already checked.
tl::expected<bool, std::string> adapt_from_thread(const ThreadLearningContext& context,
                                                  const threads::ThreadStore& store, std::string_view thread_id);

}  // namespace corvane::serve::control
