#pragma once
// The notice an agent-loop run sends to observing plugins when it ends: an exit event for the
// class agent (callee "loop", operation "turn", task summary "loop turn: strategy={}
// terminal={}") handed to the background plugins of the exit list. Nothing is built when the
// exit and during lists of the class agent are both empty, and nothing comes back to the
// loop. The caller hands the table (its turn's, or the process-wide gateway's), so that the
// plugins stay below the gateway that holds them. Safe from any thread.

#include <string_view>

namespace corvane::invocation::plugins {

class PluginTable;

void emit_loop_turn_plugin_event(const PluginTable& table, std::string_view thread_id, std::string_view strategy,
                                 std::string_view terminal);

}  // namespace corvane::invocation::plugins
