/*
 * Supplies a sink whose `send` does nothing, so emitting code needs no special case.
 */
#include "agent/run_events.h"

namespace corvane::agent {
namespace {

class DiscardingSink final : public RunEventSink {
 public:
  void send(const RunEvent&) override {}
};

}  // namespace

std::shared_ptr<RunEventSink> new_discarding_event_sink() { return std::make_shared<DiscardingSink>(); }

}  // namespace corvane::agent
