#include "link/frame_sink.h"

#include <cmath>
#include <system_error>

#include "core/overloaded.h"

namespace corvane::link {

std::string_view status_word(EventStatus status) {
  switch (status) {
    case EventStatus::Started:
      return "started";
    case EventStatus::Ok:
      return "ok";
    case EventStatus::Error:
      return "error";
  }
  return "error";
}

std::string usage_json(const TurnEvent::Usage& usage) {
  auto optional_count = [](const std::optional<std::uint64_t>& count) {
    return count ? json::Value(*count) : json::Value(nullptr);
  };
  json::Value document = json::Value::object();
  document["duration_ms"] = usage.duration_ms;
  document["input_tokens"] = optional_count(usage.input_tokens);
  document["model_calls"] = usage.model_calls;
  document["output_tokens"] = optional_count(usage.output_tokens);
  document["tool_calls"] = usage.tool_calls;
  document["tool_failures"] = usage.tool_failures;
  bool has_cost = usage.usd_estimate && std::isfinite(*usage.usd_estimate);
  document["usd_estimate"] = has_cost ? json::Value(*usage.usd_estimate) : json::Value(nullptr);
  return json::to_compact(document);
}

namespace {

std::string word(EventStatus status) { return std::string(status_word(status)); }

}  // namespace

ReplyFrame frame_for_event(TurnEvent event) {
  using E = TurnEvent;
  return std::visit(
      Overloaded{
          [](E::Text& e) { return ReplyFrame{TextFrame{std::move(e.text)}}; },
          [](E::Stage& e) { return ReplyFrame{StageFrame{std::move(e.stage), std::move(e.label)}}; },
          [](E::Measure& e) {
            return ReplyFrame{MeasureFrame{std::move(e.name), static_cast<double>(e.value), std::move(e.detail)}};
          },
          [](E::Switch& e) { return ReplyFrame{SwitchFrame{.name = std::move(e.name), .on = e.on}}; },
          [](E::TitledList& e) {
            TitledListFrame frame{.title = std::move(e.title)};
            for (auto& item : e.items) frame.items.push_back(std::move(item.text));
            return ReplyFrame{std::move(frame)};
          },
          [](E::Plan& e) {
            PlanFrame frame;
            for (auto& node : e.nodes) frame.steps.push_back(std::move(node.summary));
            return ReplyFrame{std::move(frame)};
          },
          [](E::Activity& e) {
            return ReplyFrame{ActivityFrame{std::move(e.subject), std::move(e.detail), word(e.status),
                                            std::move(e.note).value_or("")}};
          },
          [](E::NodeStatus& e) {
            return ReplyFrame{NodeStatusFrame{std::move(e.subject), std::move(e.detail), word(e.status),
                                              std::move(e.note).value_or("")}};
          },
          [](E::Update&) { return ReplyFrame{AnswerStateFrame{.state = "update"}}; },
          [](E::AnswerState& e) { return ReplyFrame{AnswerStateFrame{.state = e.final ? "final" : "update"}}; },
          [](E::Notice& e) { return ReplyFrame{NoticeFrame{std::move(e.kind), std::move(e.message)}}; },
          [](E::ApprovalRequest& e) {
            return ReplyFrame{ApprovalRequestFrame{std::move(e.request_id), std::move(e.kind), std::move(e.prompt),
                                                   std::move(e.choices)}};
          },
          [](E::Usage& e) { return ReplyFrame{NoticeFrame{"usage", usage_json(e)}}; },
          [](E::Info& e) { return ReplyFrame{InfoFrame{std::move(e.text)}}; },
          [](E::Error& e) { return ReplyFrame{ErrorFrame{std::move(e.text)}}; },
      },
      event.value);
}

namespace {

class TurnFrameSink final : public FrameSink {
 public:
  TurnFrameSink(std::shared_ptr<TurnFrameQueue> queue, std::stop_token stop)
      : queue_(std::move(queue)), stop_(std::move(stop)) {}

  ~TurnFrameSink() override {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    backlog_changed_.notify_all();
    // Join without requesting stop: the waiting sender finishes queueing the backlog first.
    if (waiter_.joinable()) waiter_.join();
    queue_->close();
  }

  void send_event(TurnEvent event) override {
    bool droppable = std::holds_alternative<TurnEvent::Text>(event.value);
    ReplyFrame frame = frame_for_event(std::move(event));
    if (droppable) {
      send_now_or_drop(std::move(frame));
    } else {
      send_now_or_later(std::move(frame));
    }
  }

  void send_frame(FrameRecord record) override {
    send_now_or_drop(ReplyFrame{ComponentFrame{.kind = std::move(record.kind),
                                               .id = std::move(record.id),
                                               .title = std::move(record.title),
                                               .body = std::move(record.body),
                                               .count = record.count}});
  }

 private:
  // Only this sink sends to the queue and it does so under `mutex_`, so room seen here is
  // still there for the send that follows.
  bool has_room_locked() const { return backlog_.empty() && !in_flight_ && queue_->size() < queue_->capacity(); }

  void send_now_or_drop(ReplyFrame frame) {
    std::lock_guard lock(mutex_);
    if (has_room_locked()) (void)queue_->try_send(std::move(frame));
  }

  void send_now_or_later(ReplyFrame frame) {
    std::lock_guard lock(mutex_);
    if (queue_->is_closed()) return;
    if (has_room_locked()) {
      (void)queue_->try_send(std::move(frame));
      return;
    }
    backlog_.push_back(std::move(frame));
    if (!waiter_.joinable()) {
      try {
        waiter_ = runtime::spawn("turn-frame-wait", {}, [this](std::stop_token) { queue_backlog(); });
      } catch (const std::system_error&) {
        // Without a thread to wait for room the frame cannot be queued; it is lost like a
        // frame sent to a closed queue rather than blocking the producer.
        backlog_.pop_back();
        return;
      }
    }
    backlog_changed_.notify_all();
  }

  // The one waiting sender: queues the backlog in order as room frees up, until the sink goes.
  void queue_backlog() {
    std::unique_lock lock(mutex_);
    for (;;) {
      backlog_changed_.wait(lock, [&] { return !backlog_.empty() || closing_; });
      if (backlog_.empty()) return;
      ReplyFrame frame = std::move(backlog_.front());
      backlog_.pop_front();
      in_flight_ = true;
      lock.unlock();
      // A closed queue or a stopped turn drops the frame, as nothing could carry it.
      (void)queue_->send(std::move(frame), stop_);
      lock.lock();
      in_flight_ = false;
    }
  }

  const std::shared_ptr<TurnFrameQueue> queue_;
  const std::stop_token stop_;
  std::mutex mutex_;
  std::condition_variable backlog_changed_;
  std::deque<ReplyFrame> backlog_;
  bool in_flight_ = false;
  bool closing_ = false;
  runtime::Task waiter_;
};

}  // namespace

std::shared_ptr<FrameSink> make_turn_frame_sink(std::shared_ptr<TurnFrameQueue> queue, std::stop_token stop) {
  return std::make_shared<TurnFrameSink>(std::move(queue), std::move(stop));
}

}  // namespace corvane::link
