/*
 * Hands out one process-wide sink that ignores its events; it holds no state, so concurrent
 * senders need no lock.
 */
#include "pipeline/execution/node_progress.h"

namespace corvane::pipeline {
namespace {

class DiscardingProgressSink final : public ProgressSink {
 public:
  void send(const ProgressEvent&) override {}
};

}  // namespace

std::shared_ptr<ProgressSink> discarding_progress_sink() {
  static const auto sink = std::make_shared<DiscardingProgressSink>();
  return sink;
}

}  // namespace corvane::pipeline
