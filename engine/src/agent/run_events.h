#pragma once
// What an agent run tells its caller while it works: the `RunEvent`s (streamed answer text,
// status lines, phases, tool calls, sub-agents, notices, metrics, the answer or a failure)
// and the `RunEventSink` they go to. The caller forwards them to the user's view; a nested
// run gets a sink that drops everything.
//
// Events are plain owned values. A sink is shared by every stage of a run, and by the
// concurrent sub-agents of one step, so implementations must be safe to call from any thread.
// Sending never fails and never blocks on the user.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace corvane::agent {

// The status of a tool call event: running, then complete or failed.
enum class ToolCallState : std::uint8_t { Running = 0, Complete = 1, Failed = 2 };

struct RunEvent {
  // Streamed answer text.
  struct Delta {
    std::string text;
    bool operator==(const Delta&) const = default;
  };
  // A short line about what the run is doing: a stage label ("thinking", "loop_guard",
  // "edit_guard", …) and its text. A text that is a data URL is an image for the user's view
  // ("deviceScreen"), with a title and a count (the device task's mode and step).
  struct Status {
    std::string label;
    std::string text;
    std::string title;
    std::uint32_t count = 0;
    bool operator==(const Status&) const = default;
  };
  // A named phase of the run, such as {"verifying", "Verifying the build"}.
  struct Phase {
    std::string id;
    std::string label;
    bool operator==(const Phase&) const = default;
  };
  // The first event of every run.
  struct Started {
    bool operator==(const Started&) const = default;
  };
  // Answering starts (false) and ends (true).
  struct StreamEnd {
    bool ok = false;
    bool operator==(const StreamEnd&) const = default;
  };
  // A notice for the user; gate notices carry the gate's name ("hook", "edit_guard",
  // "permission", "mcp") as their source.
  struct Notice {
    std::string source;
    std::string message;
    bool operator==(const Notice&) const = default;
  };
  // Once per finished run. The token and cost fields are left empty by the agent loop.
  struct Metrics {
    std::optional<std::uint64_t> input_tokens;
    std::optional<std::uint64_t> output_tokens;
    std::optional<double> cost;
    std::uint64_t duration_ms = 0;
    std::uint32_t model_calls = 0;
    std::uint32_t tool_calls = 0;
    std::uint32_t tool_failures = 0;
    bool operator==(const Metrics&) const = default;
  };
  // The run's final answer.
  struct Answer {
    std::string text;
    bool operator==(const Answer&) const = default;
  };
  // A failure the user should see.
  struct Failed {
    std::string text;
    bool operator==(const Failed&) const = default;
  };
  // One tool call: `id` is a version-4 UUID; `input` the parameters as JSON text; `output`
  // absent while running, then a preview of the result.
  struct ToolCall {
    std::string id;
    std::string tool;
    std::string input;
    ToolCallState status = ToolCallState::Running;
    std::optional<std::string> output;
    // The outcome's cause once finished, when its road gave one ("exit 1" for a command that
    // ran and failed, "daemon" for one the daemon could not run).
    std::optional<std::string> cause;
    bool operator==(const ToolCall&) const = default;
  };
  // One spawned sub-agent; `output` absent until it finished.
  struct SubAgent {
    std::string id;
    std::string task;
    bool finished = false;
    std::optional<std::string> output;
    bool operator==(const SubAgent&) const = default;
  };

  using Kind = std::variant<Delta, Status, Phase, Started, StreamEnd, Notice, Metrics, Answer, Failed, ToolCall, SubAgent>;
  Kind event;

  bool operator==(const RunEvent&) const = default;
};

class RunEventSink {
 public:
  virtual ~RunEventSink() = default;
  virtual void send(const RunEvent& event) = 0;
};

// A sink that drops every event: nested runs and callers without a view.
std::shared_ptr<RunEventSink> new_discarding_event_sink();

}  // namespace corvane::agent
