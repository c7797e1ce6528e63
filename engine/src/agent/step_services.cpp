#include "agent/step_services.h"

#include "core/json.h"

namespace corvane::agent {

ToolOutcome device_use_unavailable(AgentToolContext&, const json::Value&, std::stop_token) {
  return {"device use is not enabled for this configuration (add a Device Use vision model in the Console and enable "
          "device-use in the execution flow)",
          false};
}

}  // namespace corvane::agent
