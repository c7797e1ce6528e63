#pragma once
// The durable turn: a run with the durable strategy runs each driver turn through
// `durable_step`, which afterwards writes a checkpoint record of the run's whole event log as
// one JSON file per turn under `<workspace>/.corvane/loop_checkpoints`, for inspection.
// Nothing reads the records back. Writing never fails the run: every failure is a
// "[loop checkpoint] …" warning in the process log (target
// `corvane_engine::agent::durable_run`) and the next turn tries again.
//
// Every record passes the session secret redaction of the running turn before it is written;
// when the secret scope cannot be read, the record is withheld. Files go through a temporary
// file and a rename. The run id names the file only when it is made of letters, digits, "_"
// and "-"; any other id is replaced by its 16-hex-digit SipHash, so no id writes outside the
// checkpoint directory.
//
// A durable state belongs to one run; its step counter is atomic, and records are written
// from the run's own thread, one at a time, in step order.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "agent/records/durable_record.h"
#include "agent/run_state.h"
#include "agent/terminal_reason.h"

namespace corvane::agent {
struct AgentToolContext;
}  // namespace corvane::agent

namespace corvane::agent::records {

// Writes one record; the only implementation is the file writer.
class DurableLogWriter {
 public:
  virtual ~DurableLogWriter() = default;
  virtual void write(const DurableRecord& record) = 0;
};

// Writes records into one checkpoint directory with `write_durable_record`.
std::shared_ptr<DurableLogWriter> new_file_durable_log_writer(std::filesystem::path checkpoint_dir);

struct DurableRunState {
  std::string run_id;
  std::atomic<std::uint64_t> step{0};
  LoopStrategy strategy = LoopStrategy::Durable;
  std::filesystem::path checkpoint_dir;
  std::shared_ptr<DurableLogWriter> writer;
};

// `<workspace>/.corvane/loop_checkpoints`.
std::filesystem::path durable_checkpoint_dir(const std::filesystem::path& workspace);

// The run id (the context's thread id, or "loop"), step 0, the given strategy, the checkpoint
// directory of the workspace and the file writer for it.
std::unique_ptr<DurableRunState> new_durable_run_state(const AgentToolContext& context, LoopStrategy strategy);

// "{run id}-{step, at least four digits}.json", the run id replaced by its hash when it is
// not made of letters, digits, "_" and "-" only.
std::string durable_record_file_name(std::string_view run_id, std::uint64_t step);

// One driver turn of the run.
using DriverStep = std::function<StepOutcome(RunState&)>;

// Runs the turn, then takes the next step number, writes a record of the log as it is now
// and returns the turn's outcome unchanged (also when the turn failed).
StepOutcome durable_step(DurableRunState& durable, const DriverStep& drive, RunState& state);

// The file writer: serialises, redacts, creates the directory and writes the file; each
// failure is logged and dropped.
void write_durable_record(const std::filesystem::path& checkpoint_dir, const DurableRecord& record);

}  // namespace corvane::agent::records
