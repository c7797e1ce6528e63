#include "serve/control/engine_control_plane.h"

#include <fmt/format.h>

#include "account/credit.h"
#include "invocation/plugins/plugin_command.h"
#include "loops/loop_manager.h"
#include "serve/control/config_forget.h"
#include "serve/control/config_views.h"
#include "serve/control/device_commands.h"
#include "serve/control/loop_commands.h"
#include "serve/control/memory_commands.h"
#include "serve/control/session_commands.h"
#include "serve/control/thread_ops.h"
#include "serve/control/trust_commands.h"
#include "serve/pending_approvals.h"
#include "serve/turn/loop_turns.h"

namespace corvane::serve::control {
namespace {

link::ControlOutcome credit_reply() {
  auto balance = account::fetch_credit_balance();
  if (!balance) {
    return {fmt::format("credit: {} (offline — resolvable with zero backend)", balance.error().display()), std::nullopt,
            false};
  }
  return {fmt::format("credit: ${:.2f} available", balance->available_usd()), std::nullopt, true};
}

ControlPlaneDeps with_loop_table(ControlPlaneDeps deps) {
  if (!deps.loop_runs) deps.loop_runs = std::make_shared<loops::LoopRunTable>();
  return deps;
}

}  // namespace

EngineControlPlane::EngineControlPlane(ControlPlaneDeps deps)
    : deps_(with_loop_table(std::move(deps))),
      loop_runners_(std::make_shared<const loops::LoopRunners>(
          turn::engine_loop_runners(deps_.turn_handler, deps_.reviewer, deps_.gateway.gateway))) {}

bool EngineControlPlane::answer_request(const std::string& request_id, const std::string& answer) {
  if (!deps_.approvals) return false;
  return deps_.approvals->resolve(request_id, approval_answer_from_text(answer));
}

link::ControlOutcome EngineControlPlane::run_command(const std::string& verb, const std::string& arg,
                                                    const std::string& /*thread_id*/) {
  if (verb == "loop") return run_loop_command(arg, *deps_.loop_runs, *loop_runners_);
  if (verb == "cells" || verb == "config" || verb == "models") return config_view_reply();
  if (verb == "device") return run_device_command(arg);
  if (verb == "plugin") return plugin_command(arg);
  if (verb == "memory") return run_memory_command({deps_.served, deps_.bundles.get(), deps_.memory_on}, arg);
  if (verb == "warmup") return warmup_reply();
  if (verb == "credit") return credit_reply();
  if (verb == "threads") return threads_listing_reply();
  if (verb == "template") return template_reply(deps_.gateway, arg);
  if (verb == "env-list") return env_list_reply(arg);
  if (verb == "config-forget" || verb == "configforget") {
    return config_forget_reply(arg, deps_.bundles.get(), deps_.served);
  }
  if (verb == "trust") return trust_reply(arg, deps_.workspace);
  if (auto fixed = fixed_text_reply(verb, arg)) return std::move(*fixed);
  return {fmt::format("unknown command '/{}'", verb), std::nullopt, false};
}

link::ControlOutcome EngineControlPlane::run_thread_op(const std::string& op, const std::string& thread_id,
                                                      const std::string& title) {
  return control::run_thread_op(op, thread_id, title,
                                {.served = deps_.served, .bundles = deps_.bundles, .memory_on = deps_.memory_on});
}

link::ControlOutcome EngineControlPlane::plugin_command(const std::string& arg) {
  std::lock_guard lock(plugin_mutex_);
  auto reply = invocation::plugins::run_plugin_command_on_disk(arg);
  return {std::move(reply.text), std::nullopt, reply.ok};
}

}  // namespace corvane::serve::control
