#include "serve/boot/settings_phase.h"

#include "agent/model_step/supervisor_prompt.h"
#include "invocation/policy/floor_observe.h"
#include "llm/external_cli/external_cli_command.h"
#include "llm/llama/llama_settings.h"
#include "llm/onnx/onnx_generation.h"
#include "pipeline/execution/node_runner.h"
#include "pipeline/execution/orchestration_context.h"
#include "serve/turn/scope_resolver.h"
#include "update/update_loop.h"

namespace corvane::serve::boot {

void say_refused_turn_settings() {
  (void)pipeline::replan_enabled();
  (void)pipeline::ai_approval_enabled();
  (void)agent::model_step::spg_live_on();
  (void)invocation::policy::floor_mode_enforcing();
  (void)turn::session_routing_on();
  (void)llm::external_cli::external_cli_timeout();
  (void)llm::onnx::onnx_sampling_settings();
  (void)llm::llama::llama_threads();
  (void)update::update_channel();
}

}  // namespace corvane::serve::boot
