/*
 * Translates the events of a run, and of the turn flow around it, into frames on one shared sink.
 * Both entry points take the same mutex, visit the event's variant and send while still holding
 * the lock. Streamed chunks go out at once and are also gathered in streamed_. A failed stream end
 * empties that buffer, and the answer is compared with it to find the text still to be sent. A
 * refusal bypasses the buffer and closes the answer by itself.
 */
#include "serve/turn_frame_bridge.h"

#include <mutex>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/json.h"
#include "core/overloaded.h"
#include "core/unicode_text.h"
#include "link/frame_sink.h"

namespace corvane::serve {

namespace {

using agent::RunEvent;
using link::TurnEvent;

// Previews in the user's view are bounded.
constexpr std::size_t kPreviewChars = 2000;

bool is_data_uri(std::string_view text) { return text.starts_with("data:"); }

link::EventStatus tool_status(agent::ToolCallState state) {
  switch (state) {
    case agent::ToolCallState::Running: return link::EventStatus::Started;
    case agent::ToolCallState::Complete: return link::EventStatus::Ok;
    case agent::ToolCallState::Failed: return link::EventStatus::Error;
  }
  // Reached only for a value outside the enumerators above. Such a tool call is shown as still
  // started, while node_status reports the same case as an error.
  return link::EventStatus::Started;
}

link::EventStatus node_status(turns::NodeRunStatus status) {
  switch (status) {
    case turns::NodeRunStatus::Started: return link::EventStatus::Started;
    case turns::NodeRunStatus::Finished: return link::EventStatus::Ok;
    case turns::NodeRunStatus::NotFinished: return link::EventStatus::Error;
  }
  return link::EventStatus::Error;
}

// Gives an explicit null instead of leaving the key out, so whoever reads the data can tell "no
// output yet" from an output that is an empty string.
json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

class TurnFrameBridge final : public turns::TurnEventSink {
 public:
  explicit TurnFrameBridge(std::shared_ptr<link::FrameSink> frames) : frames_(std::move(frames)) {}

  void send(const RunEvent& event) override {
    // The mutex is not recursive and stays held during the sends, so the sink must not call back
    // into this bridge on the same thread.
    std::lock_guard lock(mutex_);
    std::visit(Overloaded{
                   [&](const RunEvent::Delta& delta) {
                     // Recorded under the same lock as the send, so streamed_ holds the chunks in
                     // exactly the order the frames carry them.
                     streamed_ += delta.text;
                     frames_->send_event(TurnEvent::Text{delta.text});
                   },
                   [&](const RunEvent::Status& status) {
                     if (is_data_uri(status.text)) {
                       // The data URI goes out whole: kPreviewChars is not applied, because a URI
                       // cut in the middle could no longer be decoded.
                       frames_->send_frame(link::FrameRecord{status.label, {}, status.title, status.text, status.count});
                     } else {
                       frames_->send_event(TurnEvent::Stage{status.label, status.text});
                     }
                   },
                   [&](const RunEvent::Phase& phase) { frames_->send_event(TurnEvent::Stage{phase.id, phase.label}); },
                   [&](const RunEvent::Started&) {},
                   [&](const RunEvent::StreamEnd& end) {
                     // The end of the stream waits for the answer, which may add to it.
                     if (end.ok) return;
                     // A new answer stream begins.
                     streamed_.clear();
                     // The buffer has to be empty before the next stream. If "Hel" fails and
                     // "Hello" then streams, the answer "Hello" adds nothing; with the old text
                     // kept, the buffer would read "HelHello", match nothing, and the whole answer
                     // would be sent again.
                     frames_->send_event(TurnEvent::AnswerState{false});
                   },
                   [&](const RunEvent::Notice& notice) {
                     frames_->send_event(TurnEvent::Notice{notice.source, notice.message});
                   },
                   [&](const RunEvent::Metrics& metrics) {
                     TurnEvent::Usage usage;
                     usage.duration_ms = metrics.duration_ms;
                     usage.model_calls = metrics.model_calls;
                     usage.tool_calls = metrics.tool_calls;
                     usage.tool_failures = metrics.tool_failures;
                     frames_->send_event(usage);
                   },
                   [&](const RunEvent::Answer& answer) { finish_answer(answer.text); },
                   [&](const RunEvent::Failed& failed) { frames_->send_event(TurnEvent::Error{failed.text}); },
                   [&](const RunEvent::ToolCall& call) {
                     TurnEvent::Activity activity;
                     activity.subject = call.tool;
                     // The preview shows the output once there is one and the input until then.
                     // Only this text is cut to kPreviewChars; the data below carries input and
                     // output in full.
                     activity.detail = truncate_chars(call.output ? *call.output : call.input, kPreviewChars);
                     activity.status = tool_status(call.status);
                     activity.data = json::Value{{"id", call.id}, {"input", call.input}, {"output", optional_text(call.output)}};
                     // Unlike "output", which is null when missing, the "cause" key is present
                     // only when the call has a cause.
                     if (call.cause) activity.data["cause"] = *call.cause;
                     frames_->send_event(std::move(activity));
                   },
                   [&](const RunEvent::SubAgent& sub) {
                     TurnEvent::Activity activity;
                     activity.subject = "sub-agent";
                     activity.detail = truncate_chars(sub.output ? *sub.output : sub.task, kPreviewChars);
                     activity.status = sub.finished ? link::EventStatus::Ok : link::EventStatus::Started;
                     activity.data = json::Value{{"id", sub.id}, {"task", sub.task}, {"output", optional_text(sub.output)}};
                     frames_->send_event(std::move(activity));
                   },
               },
               event.event);
  }

  void send_turn_event(const turns::TurnEvent& event) override {
    // The same mutex as in send, so flow events and run events cannot mix their frames.
    std::lock_guard lock(mutex_);
    std::visit(Overloaded{
                   [&](const turns::TurnEvent::Notice& notice) {
                     frames_->send_event(TurnEvent::Notice{notice.source, notice.message});
                   },
                   [&](const turns::TurnEvent::InputTripwire& tripwire) {
                     frames_->send_event(TurnEvent::Notice{"input_tripwire", tripwire.message});
                   },
                   [&](const turns::TurnEvent::Complexity& complexity) {
                     frames_->send_event(TurnEvent::Measure{
                         "complexity", complexity.percent, fmt::format("{}: {}", complexity.label, complexity.rationale)});
                   },
                   [&](const turns::TurnEvent::Refusal& refusal) {
                     // A refusal is a complete answer: its text and the final answer state go out
                     // under one lock, with no other event of this bridge between them. streamed_
                     // is neither read nor changed.
                     frames_->send_event(TurnEvent::Text{refusal.text});
                     frames_->send_event(TurnEvent::AnswerState{true});
                   },
                   [&](const turns::TurnEvent::PlanOutline& outline) {
                     TurnEvent::Plan plan;
                     for (const auto& step : outline.steps) plan.nodes.push_back({step.id, step.label, step.status});
                     frames_->send_event(std::move(plan));
                   },
                   [&](const turns::TurnEvent::NodeProgress& progress) {
                     frames_->send_event(TurnEvent::NodeStatus{progress.node_id, truncate_chars(progress.preview, kPreviewChars),
                                                               node_status(progress.status), std::nullopt});
                   },
               },
               event.event);
  }

 private:
  // Expects mutex_ held. Sends what the answer adds to the streamed text (all of it when the answer revises the
  // streamed text), then the final answer state. The answer comes trimmed, so whitespace
  // around the streamed text is not a revision: resending it would show the reply twice.
  void finish_answer(const std::string& answer) {
    // Only the start is trimmed, because whitespace at the end of the stream may lie inside the
    // answer: streamed "\nHello " becomes "Hello ", which is a prefix of "Hello world", so just
    // "world" is sent. The view points into streamed_, so the buffer may be cleared only after its
    // last use.
    const std::string_view shown = trim_start_unicode(streamed_);
    std::string_view tail = answer;
    if (trim_unicode(shown) == trim_unicode(answer)) {
      tail = {};
    } else if (tail.starts_with(shown)) {
      tail.remove_prefix(shown.size());
    }
    // With nothing streamed, the empty prefix matches and the tail is the whole answer. It is also
    // the whole answer when the streamed text is not its beginning, as with "Draft" streamed and
    // "Final" answered. An empty tail sends no text frame, but the answer state below still goes
    // out.
    if (!tail.empty()) frames_->send_event(TurnEvent::Text{std::string(tail)});
    frames_->send_event(TurnEvent::AnswerState{true});
    // Text left here would be compared with the next answer sent through this bridge and make it
    // look like a revision.
    streamed_.clear();
  }

  // ---- set at construction, then read-only ----
  std::shared_ptr<link::FrameSink> frames_;
  // Held across each whole event, so the frames of one event go out together and in order even
  // when a run's concurrent parts (sub-agents, stream pumps) send at once.
  std::mutex mutex_;
  // ---- guarded by mutex_ ----
  std::string streamed_;  // the answer text streamed since the stream began
};

}  // namespace

// `frames` must not be null, as the bridge uses it without a check from the first event on. The
// bridge shares ownership, so the sink lives at least as long as the bridge.
std::shared_ptr<turns::TurnEventSink> make_turn_frame_bridge(std::shared_ptr<link::FrameSink> frames) {
  return std::make_shared<TurnFrameBridge>(std::move(frames));
}

}  // namespace corvane::serve
