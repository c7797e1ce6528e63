/*
 * Runs a driver turn and then leaves a JSON snapshot of the run's log on disk. durable_step fills
 * a DurableRecord from the run state and hands it to the state's writer; the file writer passes it
 * to write_durable_record, which converts, redacts, creates the directory and replaces the file,
 * in that order. A stage that fails logs a warning and ends the write. The step counter in
 * DurableRunState is what changes from turn to turn.
 */
#include "agent/records/durable_run.h"

#include <system_error>

#include <fmt/format.h>

#include "agent/tool_context.h"
#include "core/digest.h"
#include "core/json.h"
#include "core/status_line.h"
#include "platform/atomic_file.h"
#include "secrets/redact.h"
#include "secrets/session_scope.h"

namespace corvane::agent::records {
namespace {

constexpr std::string_view kDurableRunLog = "corvane_engine::agent::durable_run";

class FileDurableLogWriter final : public DurableLogWriter {
 public:
  explicit FileDurableLogWriter(std::filesystem::path dir) : dir_(std::move(dir)) {}
  void write(const DurableRecord& record) override { write_durable_record(dir_, record); }

 private:
  const std::filesystem::path dir_;
};

// Compares ASCII ranges, so the answer does not depend on the locale and the bytes of non-ASCII
// letters are refused. Dots and slashes are refused too, so neither ".." nor "a/b" can become part
// of a path.
bool is_plain_run_id(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!plain) return false;
  }
  return true;
}

void warn(std::string message) { log_warn(kDurableRunLog, message); }

// Redacts every string and object key of the record in place, keeping the members' order.
void redact_ordered(const secrets::SecretMatcher& matcher, json::Ordered& value) {
  if (value.is_string()) {
    secrets::redact_secrets_in_text(matcher, value.get_ref<std::string&>());
  } else if (value.is_array()) {
    for (auto& element : value) redact_ordered(matcher, element);
  } else if (value.is_object()) {
    // Keys cannot be edited in place, so the object is rebuilt in the same order. Two keys that
    // redact to the same text share one member, which keeps the later value.
    json::Ordered rebuilt = json::Ordered::object();
    for (auto& [key, member] : value.items()) {
      std::string redacted_key = key;
      secrets::redact_secrets_in_text(matcher, redacted_key);
      redact_ordered(matcher, member);
      rebuilt[redacted_key] = std::move(member);
    }
    value = std::move(rebuilt);
  }
}

}  // namespace

std::shared_ptr<DurableLogWriter> new_file_durable_log_writer(std::filesystem::path checkpoint_dir) {
  return std::make_shared<FileDurableLogWriter>(std::move(checkpoint_dir));
}

std::filesystem::path durable_checkpoint_dir(const std::filesystem::path& workspace) {
  return workspace / ".corvane" / "loop_checkpoints";
}

std::unique_ptr<DurableRunState> new_durable_run_state(const AgentToolContext& context, LoopStrategy strategy) {
  auto durable = std::make_unique<DurableRunState>();
  // Only a missing thread id becomes "loop"; an empty one stays empty and is hashed for the file
  // name.
  durable->run_id = context.thread_id.value_or("loop");
  durable->strategy = strategy;
  durable->checkpoint_dir = durable_checkpoint_dir(context.workspace);
  durable->writer = new_file_durable_log_writer(durable->checkpoint_dir);
  return durable;
}

std::string durable_record_file_name(std::string_view run_id, std::uint64_t step) {
  const std::string stem = is_plain_run_id(run_id) ? std::string(run_id) : fmt::format("{:016x}", siphash13(run_id));
  // Step 7 of run "loop" gives "loop-0007.json", while step 12345 keeps all its digits. The same
  // id and step give the same name, so a later write replaces the earlier file.
  return fmt::format("{}-{:04}.json", stem, step);
}

StepOutcome durable_step(DurableRunState& durable, const DriverStep& drive, RunState& state) {
  // The turn comes first so that the record includes what it added to the log.
  StepOutcome outcome = drive(state);
  DurableRecord record;
  record.run_id = durable.run_id;
  // fetch_add returns the old value, so the first record is step 0. The number is used up even if
  // the write fails, which leaves a gap in the files and does not shift later steps.
  record.step = durable.step.fetch_add(1);
  record.strategy = durable.strategy;
  record.log = state.log;
  if (durable.writer) durable.writer->write(record);
  return outcome;
}

void write_durable_record(const std::filesystem::path& checkpoint_dir, const DurableRecord& record) {
  auto value = durable_record_json(record);
  if (!value) {
    warn(fmt::format("[loop checkpoint] serialize failed (run {}, step {}): {}", record.run_id, record.step,
                     value.error().display()));
    return;
  }
  // The log holds model replies and tool output, where a resolved secret may have landed.
  auto secrets = secrets::current_scope_secrets();
  // Covers both a failed lookup and a lookup that found no scope; without a matcher the log's
  // secrets would be written as they stand.
  if (!secrets || !*secrets) {
    warn(fmt::format("[loop checkpoint] secret scope unreadable — record withheld (run {}, step {}): {}",
                     record.run_id, record.step, secrets ? "no scope" : secrets.error().display()));
    return;
  }
  // Redaction works on the JSON tree, before it becomes text: there a secret such as a"b would be
  // escaped as a\"b and no longer match. Only this converted copy changes, not the run's own log.
  redact_ordered(*secrets::secret_matcher_for(*secrets), *value);
  const std::string bytes = json::to_compact(*value);

  std::error_code error;
  // A directory that already exists is no error, so this can run for each record.
  std::filesystem::create_directories(checkpoint_dir, error);
  if (error) {
    warn(fmt::format("[loop checkpoint] mkdir {} failed: {}", checkpoint_dir.string(), error.message()));
    return;
  }
  const auto path = checkpoint_dir / durable_record_file_name(record.run_id, record.step);
  // The umask still applies: with 077, mode 0644 becomes 0600.
  auto written = platform::replace_file(path, bytes, {.mode = 0644, .less_umask = true});
  if (!written) warn(fmt::format("[loop checkpoint] write {} failed: {}", path.string(), written.error().text()));
}

}  // namespace corvane::agent::records
