#pragma once
// The engine's work-item source: lists a "workItems" loop's items by calling the tool its
// enumerator names through the invocation gateway, like every other tool call of the engine,
// and turns the tool's JSON result into item texts. Keeps no state of its own: one value
// serves any number of runs at once.

#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "loops/loop_runner.h"

namespace corvane::invocation::gateway {
class GlobalGateway;
}

namespace corvane::loops {

// The items at `items_path` in `result` (segments split at ".", used as they stand; a blank
// path means the result itself): each string as its text, each object by its first usable
// "key", "id", "number", "name" or "slug" (a string, or an integer within signed 64 bits),
// anything else as its compact JSON with sorted keys. A value of another shape gives no items.
std::vector<std::string> work_items_in(const json::Value& result, const std::string& items_path);

class GatewayWorkItemSource final : public WorkItemSource {
 public:
  // `gateway` is shared with the rest of the engine; none fails every listing.
  explicit GatewayWorkItemSource(std::shared_ptr<invocation::gateway::GlobalGateway> gateway)
      : gateway_(std::move(gateway)) {}

  // One invocation on the thread "loop" by the agent "loop_runner": the enumerator's target
  // and tool, with the payload {"tool", "args"}. An outcome other than Ok fails with its
  // denial's reason, else "work-item enumeration was denied".
  tl::expected<std::vector<std::string>, std::string> enumerate_items(const WorkItemEnumerator& enumerator,
                                                                      std::stop_token shutdown) override;

 private:
  const std::shared_ptr<invocation::gateway::GlobalGateway> gateway_;
};

}  // namespace corvane::loops
