#pragma once
// Two small outputs for operators: the running count of lines the file tools wrote
// (`stats.json` in the usage directory) and one OpenTelemetry-shaped span per agent run,
// appended to the file named by CORVANE_OTEL_FILE. Neither ever fails its caller. Safe from
// any thread: count updates are serialised in-process and each span is one append.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::telemetry {

struct TurnMeter {
  std::chrono::steady_clock::time_point started;
  std::uint32_t model_calls = 0;
  std::uint32_t tool_calls = 0;
  std::uint32_t tool_failures = 0;
};

void add_lines_written(std::uint64_t count);
std::uint64_t load_lines_written();

std::string build_turn_span_json(const TurnMeter& meter, std::string_view model);
void export_turn_span(const TurnMeter& meter, std::string_view model);

}  // namespace corvane::telemetry
