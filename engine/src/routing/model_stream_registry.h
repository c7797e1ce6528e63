#pragma once
// The model target's stream registry: a caller that streams a model call registers the
// cancel signal of its stream under the invocation's id before it asks the gateway; the
// model target takes it when the call starts streaming and hands it to the model client.
// The gateway tells the target when a streamed invocation is over (`forget`), so an entry
// whose call never reached the stream (refused at a gate, no stream on the route) does not
// stay for the life of the process. Safe from any thread; the mutex is held for one map
// operation only.

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "llm/cancel_signal.h"

namespace corvane::routing {

class ModelStreamRegistry {
 public:
  // Stores `signal` under the id, releasing one stored before under the same id.
  void register_stream(std::string invocation_id, llm::CancelSignal signal);
  // Removes and returns the entry; none when there is none.
  std::optional<llm::CancelSignal> take(std::string_view invocation_id);
  // Drops the entry if it is still there.
  void forget(std::string_view invocation_id);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, llm::CancelSignal, std::less<>> streams_;
};

}  // namespace corvane::routing
