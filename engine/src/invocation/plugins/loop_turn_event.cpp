/*
 * Reports the end of an agent loop turn to plugins as one event. The plugin lists are consulted
 * first, so the formatting and copying are done only when one of them has an entry.
 */
#include "invocation/plugins/loop_turn_event.h"

#include <fmt/format.h>

#include "invocation/plugins/plugin_table.h"

namespace corvane::invocation::plugins {

void emit_loop_turn_plugin_event(const PluginTable& table, std::string_view thread_id, std::string_view strategy,
                                 std::string_view terminal) {
  if (!table.has_plugins(AttachPoint::Exit, ResourceClass::Agent) &&
      !table.has_plugins(AttachPoint::During, ResourceClass::Agent)) {
    return;
  }
  CallerRecord caller;
  caller.thread_id = std::string(thread_id);
  TargetRecord target;
  target.resource_class = ResourceClass::Agent;
  target.id = "loop";
  target.operation = "turn";
  Intent intent;
  intent.task_summary = fmt::format("loop turn: strategy={} terminal={}", strategy, terminal);
  // The records are moved into the event and must not be read after this call.
  PluginEvent event = build_plugin_event(AttachPoint::Exit, PluginMode::Async, std::move(caller), std::move(target),
                                         std::move(intent), ContextRecord{});
  table.dispatch_observe(event);
}

}  // namespace corvane::invocation::plugins
