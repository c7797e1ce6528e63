#pragma once
// The engine's one status: a small JSON document saying how far the engine is from serving
// turns, published by the warm-up and the configuration artery, read by the control plane
// and forwarded to the broker by the status relay of each connection.
//
// The hub keeps the last status text and fans each new one out to its subscribers through a
// lossy broadcast of 64: a subscriber more than 64 statuses behind loses the oldest and
// learns how many. Publishing never waits on subscribers. Publish and subscribe are
// serialised so that every status is either the last value a subscription returns or
// reaches that subscription's receiver, never neither. Safe from any thread.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "runtime/broadcast.h"

namespace corvane::link {

inline constexpr std::size_t kStatusBacklog = 64;

class EngineStatusHub {
 public:
  using Receiver = runtime::Broadcast<std::string>::Receiver;

  struct Subscription {
    std::optional<std::string> last;  // the status current at subscription, if any
    Receiver receiver;                // every status published after it
  };

  EngineStatusHub() : broadcast_(kStatusBacklog) {}
  EngineStatusHub(const EngineStatusHub&) = delete;
  EngineStatusHub& operator=(const EngineStatusHub&) = delete;

  // Serialises `document` (compact, keys in byte order), makes it the last status and
  // broadcasts it to the current subscribers.
  void publish(const json::Value& document);
  Subscription subscribe();
  std::optional<std::string> last() const;
  std::size_t subscribers() const { return broadcast_.receiver_count(); }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> last_;
  runtime::Broadcast<std::string> broadcast_;
};

// The process-wide hub, created on first use and never torn down.
EngineStatusHub& engine_status_hub();

void publish_engine_status(const json::Value& document);
EngineStatusHub::Subscription subscribe_engine_status();

// The document published while no configuration is published.
json::Value no_published_config_status();

// One row of the served configuration's warm-up ledger.
struct WarmupRow {
  std::string resource;  // "{kind}:{identifier}@{version}"
  std::string status;    // "queued", "downloading", "ready" or "failed"
  std::optional<std::string> reason;
  std::uint32_t attempts = 0;
  bool required = false;
};

// One item of the configuration's warm-up plan.
struct WarmupItem {
  std::string resource;
  bool required = false;
};

// The warm-up document: `config` is "{id}@{version}"; rows appear in ascending resource
// order; available when every required item has a ready row (or nothing is required).
json::Value warmup_status_document(std::string_view config, const std::vector<WarmupItem>& items,
                                   std::vector<WarmupRow> rows);

}  // namespace corvane::link
