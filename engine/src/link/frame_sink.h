#pragma once
// The per-turn sink of everything a running turn reports, and the queue behind it.
//
// A producer hands the sink a `TurnEvent` (or a `FrameRecord`); the sink converts it to a
// `ReplyFrame` and puts it on the turn's `TurnFrameQueue` (1024 frames), which the turn's
// relay drains towards the broker. The sink never makes a producer wait:
// - text chunks and records are dropped when the queue is full;
// - every other event waits in the sink's backlog and is queued, in order, by one waiting
//   sender as the relay frees room. While anything waits there, later events join the
//   backlog too and text chunks are dropped, so a turn's frames never overtake each other.
//
// The sink is shared (through a shared_ptr) by the turn task and whatever the handler gives
// it to, and may be called from any of their threads. It is the queue's only sending handle:
// when the last reference goes, the backlog is queued (this may wait for the relay) and the
// queue closes, which ends the relay once it has sent what is left.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.h"
#include "link/messages.h"
#include "runtime/channel.h"
#include "runtime/spawn.h"

namespace corvane::link {

inline constexpr std::size_t kTurnFrameQueueCapacity = 1024;

using TurnFrameQueue = runtime::BoundedChannel<ReplyFrame>;

// How far an activity or node has come.
enum class EventStatus : std::uint8_t { Started = 0, Ok = 1, Error = 2 };

// "started", "ok" or "error".
std::string_view status_word(EventStatus status);

// What a running turn reports. Every text is UTF-8.
struct TurnEvent {
  struct Text {
    std::string text;
  };
  struct Stage {
    std::string stage;
    std::string label;
  };
  struct Measure {
    std::string name;
    float value = 0.0f;
    std::string detail;
  };
  struct Switch {
    std::string name;
    bool on = false;
  };
  struct ListItem {
    std::string key;
    std::string text;  // the part that is sent
    std::string detail;
  };
  struct TitledList {
    std::string title;
    std::vector<ListItem> items;
  };
  struct PlanNode {
    std::string id;
    std::string summary;  // the part that is sent
    std::string status;
  };
  struct Plan {
    std::vector<PlanNode> nodes;
  };
  struct Activity {
    std::string subject;
    std::string detail;
    EventStatus status = EventStatus::Started;
    std::optional<std::string> note;
    json::Value data;  // kept for local consumers; not sent
  };
  struct NodeStatus {
    std::string subject;
    std::string detail;
    EventStatus status = EventStatus::Started;
    std::optional<std::string> note;
  };
  struct Update {};
  struct AnswerState {
    bool final = false;
  };
  struct Notice {
    std::string kind;
    std::string message;
  };
  struct ApprovalRequest {
    std::string request_id;
    std::string kind;
    std::string prompt;
    std::vector<std::string> choices;
  };
  struct Usage {
    std::optional<std::uint64_t> input_tokens;
    std::optional<std::uint64_t> output_tokens;
    std::optional<double> usd_estimate;
    std::uint64_t duration_ms = 0;
    std::uint32_t model_calls = 0;
    std::uint32_t tool_calls = 0;
    std::uint32_t tool_failures = 0;
  };
  struct Info {
    std::string text;
  };
  struct Error {
    std::string text;
  };

  using Variant = std::variant<Text, Stage, Measure, Switch, TitledList, Plan, Activity, NodeStatus, Update,
                               AnswerState, Notice, ApprovalRequest, Usage, Info, Error>;

  template <typename Event>
    requires std::is_constructible_v<Variant, Event&&>
  TurnEvent(Event&& event) : value(std::forward<Event>(event)) {}  // NOLINT: implicit by design

  Variant value;
};

// A producer-defined record: four texts and a count, sent as a `ComponentFrame`.
struct FrameRecord {
  std::string kind;
  std::string id;
  std::string title;
  std::string body;
  std::uint32_t count = 0;
};

// The frame an event becomes.
ReplyFrame frame_for_event(TurnEvent event);

// The usage summary as compact JSON with its seven keys in byte order; absent values, and a
// cost that is not finite, are null.
std::string usage_json(const TurnEvent::Usage& usage);

class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual void send_event(TurnEvent event) = 0;
  virtual void send_frame(FrameRecord record) = 0;
};

// The sink of one turn over `queue` (see the file comment). `stop` is the turn's stop token:
// once stop is requested, waiting frames are dropped instead of queued.
std::shared_ptr<FrameSink> make_turn_frame_sink(std::shared_ptr<TurnFrameQueue> queue, std::stop_token stop = {});

}  // namespace corvane::link
