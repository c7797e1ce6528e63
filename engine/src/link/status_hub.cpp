#include "link/status_hub.h"

#include <algorithm>

namespace corvane::link {

void EngineStatusHub::publish(const json::Value& document) {
  std::string text = json::to_compact(document);
  std::lock_guard lock(mutex_);
  last_ = text;
  broadcast_.send(std::move(text));
}

EngineStatusHub::Subscription EngineStatusHub::subscribe() {
  std::lock_guard lock(mutex_);
  return Subscription{last_, broadcast_.subscribe()};
}

std::optional<std::string> EngineStatusHub::last() const {
  std::lock_guard lock(mutex_);
  return last_;
}

EngineStatusHub& engine_status_hub() {
  // Never destroyed: publishers may run while the process exits.
  static auto* hub = new EngineStatusHub();
  return *hub;
}

void publish_engine_status(const json::Value& document) { engine_status_hub().publish(document); }

EngineStatusHub::Subscription subscribe_engine_status() { return engine_status_hub().subscribe(); }

json::Value no_published_config_status() {
  return json::Value{
      {"available", false},
      {"config", ""},
      {"gate", "no_published_config"},
      {"message",
       "No configuration published, please create and publish a configuration to start accessing the engine."},
      {"ready", 0},
      {"required", 0},
      {"resources", json::Value::array()},
      {"total", 0},
  };
}

json::Value warmup_status_document(std::string_view config, const std::vector<WarmupItem>& items,
                                   std::vector<WarmupRow> rows) {
  std::sort(rows.begin(), rows.end(), [](const WarmupRow& a, const WarmupRow& b) { return a.resource < b.resource; });
  auto is_ready = [&](std::string_view resource) {
    return std::any_of(rows.begin(), rows.end(),
                       [&](const WarmupRow& row) { return row.resource == resource && row.status == "ready"; });
  };
  std::size_t required = 0;
  bool available = true;
  for (const auto& item : items) {
    if (!item.required) continue;
    ++required;
    available = available && is_ready(item.resource);
  }
  std::size_t ready = 0;
  json::Value resources = json::Value::array();
  for (const auto& row : rows) {
    ready += row.status == "ready" ? 1 : 0;
    resources.push_back(json::Value{{"attempts", row.attempts},
                                    {"reason", row.reason ? json::Value(*row.reason) : json::Value(nullptr)},
                                    {"required", row.required},
                                    {"resource", row.resource},
                                    {"status", row.status}});
  }
  return json::Value{{"available", available}, {"config", config},     {"ready", ready},
                     {"required", required},   {"resources", resources}, {"total", rows.size()}};
}

}  // namespace corvane::link
