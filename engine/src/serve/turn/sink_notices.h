#pragma once
// The turn's notices (runtime/turn_notices.h) over the turn's frame sink: each becomes one
// notice frame {kind, message}. The turn driver puts one in the turn's task context, so a wait
// that work of the turn meets on another thread reaches the turn's user.
//
// The sink is held weakly: a copy of the turn's context that outlives the turn (a task still
// finishing) neither keeps the turn's frames open nor sends frames after the turn's end. Safe
// from any thread.

#include <memory>

#include "runtime/turn_notices.h"

namespace corvane::link {
class FrameSink;
}

namespace corvane::serve::turn {

class SinkNotices final : public runtime::TurnNotices {
 public:
  explicit SinkNotices(const std::shared_ptr<link::FrameSink>& sink) : sink_(sink) {}

  void notice(std::string_view kind, std::string_view message) override;

 private:
  const std::weak_ptr<link::FrameSink> sink_;
};

}  // namespace corvane::serve::turn
