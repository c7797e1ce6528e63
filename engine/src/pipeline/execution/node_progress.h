#pragma once
// What plan and node runs report while they work: a node's start and end (`NodeProgress`, with
// bounded previews of its task and output) and notices such as an AI-approval rejection. The
// receiver (`ProgressSink`) decides what reaches the user; the default one drops everything.
//
// Events are plain owned values. A sink is shared by the nodes of a plan, which may run at the
// same time, so implementations must be safe to call from any thread. Sending never fails.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace corvane::pipeline {

// Status of a `NodeProgress` event.
enum class NodeProgressStatus : std::uint8_t { Started = 0, Finished = 1, NotFinished = 2 };

struct NodeProgress {
  std::string node_id;
  std::string task_preview;                   // the task, at most 120 characters and "…"
  std::optional<std::string> output_preview;  // absent at the start; at most 2000 characters and "…"
  NodeProgressStatus status = NodeProgressStatus::Started;

  bool operator==(const NodeProgress&) const = default;
};

struct ProgressNotice {
  std::string source;  // "approval"
  std::string text;

  bool operator==(const ProgressNotice&) const = default;
};

using ProgressEvent = std::variant<NodeProgress, ProgressNotice>;

class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void send(const ProgressEvent& event) = 0;
};

// The default sink: drops every event.
std::shared_ptr<ProgressSink> discarding_progress_sink();

}  // namespace corvane::pipeline
