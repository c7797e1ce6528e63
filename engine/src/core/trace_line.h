#pragma once
// Timestamped diagnostic lines "[HH:MM:SS.mmm] [target] message" under targets named
// `corvane_trace::<area>`. The process-wide switch starts off and nothing in the engine turns
// it on, so in production every call costs one atomic read. Safe from any thread.

#include <string_view>

namespace corvane {

// A cheap read of the process-wide switch; call sites test it before building a message.
bool trace_enabled();

// Writes one line to the sink when the switch is on and a sink exists. Never fails.
void write_trace_line(std::string_view target, std::string_view message);

// Points the sink at `fd` (not owned; must outlive the sink) and turns the switch on, or,
// with fd < 0, turns the switch off and drops the sink. Used by tests and diagnostics only.
void install_trace_sink(int fd);

}  // namespace corvane
