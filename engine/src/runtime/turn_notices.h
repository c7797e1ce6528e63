#pragma once
// How work running for a served turn tells the turn's user something while the turn goes on (a
// wait on a child process, a replacement of one): the turn driver (above this area) adapts the
// turn's frame sink to this interface and puts it in the turn's task context
// (`TaskContext::notices`), so work that carries the turn's context to another thread (a stream
// pump, a model exchange) reaches the same user.

#include <memory>
#include <string_view>

#include "runtime/task_context.h"

namespace corvane::runtime {

// Shared by every task of one turn; safe to call from any thread.
class TurnNotices {
 public:
  virtual ~TurnNotices() = default;
  // One notice frame of `kind` ("daemon", …) with `message`.
  virtual void notice(std::string_view kind, std::string_view message) = 0;
};

// Tells the running turn's user `message` as a notice of `kind`; nothing outside a served turn.
inline void notify_turn(std::string_view kind, std::string_view message) {
  const std::shared_ptr<TurnNotices> notices = current_task_context().notices;
  if (notices) notices->notice(kind, message);
}

}  // namespace corvane::runtime
