#include "agent/step_driver.h"

#include "agent/default_context.h"
#include "agent/device_step.h"
#include "agent/driver_step.h"
#include "agent/run_state.h"
#include "agent/step_helpers.h"
#include "agent/step_services.h"
#include "agent/tool_dispatch.h"
#include "agent/tool_context.h"

namespace corvane::agent {

namespace {

class ImperativeStepDriver final : public AgentStepDriver {
 public:
  ImperativeStepDriver() : services_(production_step_services(*this)) {}

  // The model works under the run's supervisor prompt (the caller's prompt with this run's
  // tools, cells, connectors, memory and skills), built once before the first turn; the
  // caller's prompt alone only when none was built.
  StepOutcome drive_turn(const RunInput& input, RunState& state) override {
    const std::string& system = input.built ? input.built->system_prompt : input.system_prompt;
    return drive_agent_step(input.context, system, state, services_);
  }

 private:
  const StepServices services_;
};

}  // namespace

StepServices production_step_services(AgentStepDriver& driver) {
  StepServices services;
  services.execute_action = [](AgentToolContext& context, RunState& state, std::string_view tool,
                               const json::Value& params, std::stop_token stop) {
    return dispatch_agent_tool(context, state.touched, tool, action_target_text(tool, params), params,
                               state.checkpoints.get(), stop);
  };
  services.verify = verify_created_files;
  services.device_step = run_device_step;
  services.run_nested = [&driver](ChildRunArgs args) {
    return run_agent_loop(args.history, *args.context, args.system_prompt, args.stop, driver);
  };
  return services;
}

AgentStepDriver& agent_step_driver() {
  static ImperativeStepDriver driver;
  return driver;
}

}  // namespace corvane::agent
