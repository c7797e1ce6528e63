/*
 * Keeps a running count in a small JSON file and appends one JSON line per finished run to a file
 * named by an environment variable. Counting reads, adds and rewrites the whole file under one
 * process-wide mutex, which loading takes too; the span export shares no state with it. Failures
 * on either path are dropped, so a caller sees a count of 0 or nothing at all.
 */
#include "telemetry/telemetry.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

#include "config/data_dirs.h"
#include "core/json.h"
#include "core/seams.h"
#include "core/unicode_text.h"
#include "platform/atomic_file.h"

namespace corvane::telemetry {
namespace {

std::filesystem::path stats_path() { return config::data_dir("usage") / "stats.json"; }

// Concurrent turns each read and rewrite the whole file; the lock keeps their counts.
std::mutex& stats_lock() {
  static std::mutex lock;
  return lock;
}

// Takes no lock itself: both callers already hold `stats_lock()`, and a `std::mutex` must not be
// locked twice by one thread. A missing, unreadable or malformed file counts as 0, so the next add
// starts again from its own count.
std::uint64_t read_count() {
  auto text = platform::read_file_if_exists(stats_path());
  if (!text || !*text) return 0;
  auto value = json::parse(**text);
  if (!value || !value->is_object()) return 0;
  auto count = json::optional_u64_field(*value, "locWritten");
  return count && *count ? **count : 0;
}

json::Value attribute(std::string_view key, json::Value value) {
  return json::Value{{"key", key}, {"value", std::move(value)}};
}

}  // namespace

std::uint64_t load_lines_written() {
  std::lock_guard guard(stats_lock());
  return read_count();
}

void add_lines_written(std::uint64_t count) {
  if (count == 0) return;
  std::lock_guard guard(stats_lock());
  std::uint64_t current = read_count();
  // Saturates instead of wrapping: with `current` at UINT64_MAX - 2 and `count` 5, the test holds
  // and the total stays at UINT64_MAX.
  std::uint64_t total = current > UINT64_MAX - count ? UINT64_MAX : current + count;
  if (!config::ensure_dir(config::data_dir("usage"))) return;
  (void)platform::write_file_atomic(stats_path(), json::to_compact(json::Value{{"locWritten", total}}));
}

std::string build_turn_span_json(const TurnMeter& meter, std::string_view model) {
  auto elapsed = monotonic_now() - meter.started;
  // A start later than now gives 0; otherwise the cast truncates, so 1999 microseconds become 1.
  std::int64_t duration_ms =
      elapsed.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  json::Value span = {
      {"attributes", json::Value::array({
                         attribute("gen_ai.system", {{"stringValue", "corvane"}}),
                         attribute("gen_ai.request.model", {{"stringValue", model}}),
                         attribute("gen_ai.corvane.model_calls", {{"intValue", meter.model_calls}}),
                         attribute("gen_ai.corvane.tool_calls", {{"intValue", meter.tool_calls}}),
                         attribute("gen_ai.corvane.tool_failures", {{"intValue", meter.tool_failures}}),
                         attribute("gen_ai.corvane.duration_ms", {{"intValue", duration_ms}}),
                     })},
      {"kind", 1},
      {"name", "agent turn"},
  };
  json::Value document = {
      {"resourceSpans",
       json::Value::array({{
           {"resource", {{"attributes", json::Value::array({attribute("service.name", {{"stringValue", "corvane-engine"}})})}}},
           {"scopeSpans", json::Value::array({{{"scope", {{"name", "corvane.gen_ai"}}}, {"spans", json::Value::array({span})}}})},
       }})},
  };
  return json::to_compact(document);
}

void export_turn_span(const TurnMeter& meter, std::string_view model) {
  auto path = env_get("CORVANE_OTEL_FILE");
  // An unset or empty variable turns the export off, and a path that is not UTF-8 does the same.
  if (!path || path->empty() || !is_valid_utf8(*path)) return;
  // One write of the whole line with O_APPEND keeps spans of runs that end together apart.
  (void)platform::append_line(*path, build_turn_span_json(meter, model), 0666);
}

}  // namespace corvane::telemetry
