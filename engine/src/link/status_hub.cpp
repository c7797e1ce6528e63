#include "link/status_hub.h"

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

}  // namespace corvane::link
