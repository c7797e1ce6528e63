#pragma once
// The thread operations of the user's client: list, get, create, rename, delete and
// delete-learn, each on the threads data directory's store opened afresh. Every failure is a
// reply with ok false; JSON replies are compact with keys in byte order. "delete-learn" learns
// from the thread (see thread_learning.h) before it purges it, and keeps it when learning
// fails.

#include <string_view>

#include "link/control_plane.h"
#include "serve/control/thread_learning.h"

namespace corvane::serve::control {

// `op` is compared exactly; `thread_id` is checked before the store is opened for the
// operations that name a thread. `learning` is what "delete-learn" learns with; the default
// serves no configuration, so nothing is learned.
link::ControlOutcome run_thread_op(std::string_view op, std::string_view thread_id, std::string_view title,
                                   const ThreadLearningContext& learning = {});

}  // namespace corvane::serve::control
