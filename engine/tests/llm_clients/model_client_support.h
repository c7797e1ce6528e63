#pragma once
// Small helpers shared by the model clients' tests: fixed egress policy inputs (so requests
// go host-direct to the loopback fakes, or to a scripted daemon link), message builders, and
// draining a stream.

#include <memory>
#include <string>
#include <vector>

#include <condition_variable>
#include <mutex>

#include "llm/client.h"
#include "llm/egress/daemon_route.h"
#include "llm/egress/routing_policy.h"

namespace corvane::llm::testing {

class FixedPolicy final : public egress::PolicyInputs {
 public:
  explicit FixedPolicy(bool daemon) : daemon_(daemon) {}
  bool lmd_enabled() const override { return daemon_; }
  int rollout_stage() const override { return 0; }
  egress::EnclosureStatus enclosure_status() const override { return egress::EnclosureStatus::NotFunctional; }
  void record_fail_closed_event() const override {}

 private:
  bool daemon_;
};

// Installs the road for the test's lifetime: host-direct, or the daemon road over `link`.
class ScopedEgressRoad {
 public:
  explicit ScopedEgressRoad(std::shared_ptr<egress::DaemonLink> link = nullptr)
      : previous_inputs_(egress::install_policy_inputs(std::make_shared<FixedPolicy>(link != nullptr))),
        previous_link_(egress::install_daemon_link(std::move(link))) {}
  ~ScopedEgressRoad() {
    egress::install_policy_inputs(previous_inputs_);
    egress::install_daemon_link(previous_link_);
  }

 private:
  std::shared_ptr<const egress::PolicyInputs> previous_inputs_;
  std::shared_ptr<egress::DaemonLink> previous_link_;
};

inline threads::ChatMessage message(std::string role, std::string content) {
  threads::ChatMessage out;
  out.role = std::move(role);
  out.content = std::move(content);
  return out;
}

// Every item until the stream ends.
inline std::vector<StreamItem> drain(ModelStream& stream) {
  std::vector<StreamItem> items;
  while (auto item = stream.recv_for(std::chrono::seconds(10))) items.push_back(std::move(*item));
  return items;
}

// The texts of the content chunks, joined.
inline std::string joined_text(const std::vector<StreamItem>& items) {
  std::string text;
  for (const auto& item : items) {
    if (item && item->message && !item->done) text += item->message->content;
  }
  return text;
}

// A streamed body that delivers `pieces` and then ends, or (with `hold`) stays open until it
// is dropped.
inline egress::EgressStream body_stream(std::vector<egress::EgressBodyItem> pieces, bool hold = false) {
  auto stream = start_stream<egress::EgressBodyItem>(
      "test body", egress::kEgressStreamCapacity, [pieces, hold](auto& out, std::stop_token stop) {
        for (const auto& piece : pieces) {
          if (!out.send(piece, stop)) return;
        }
        if (!hold) return;
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        never.wait(lock, stop, [] { return false; });
      });
  return std::move(stream.value());
}

// Everything a reader put into its sink, once it has returned.
inline std::vector<StreamItem> sink_items(runtime::BoundedChannel<StreamItem>& sink) {
  std::vector<StreamItem> items;
  while (auto item = sink.try_recv()) items.push_back(std::move(*item));
  return items;
}

}  // namespace corvane::llm::testing
