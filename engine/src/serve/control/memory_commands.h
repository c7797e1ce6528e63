#pragma once
// "memory": what the engine has learned for the configuration it serves (the established
// preferences and the active behaviour patterns), or, with "clear", "forget" or "forget all",
// wiping it. Every reply is one JSON document with ok true; memory that is off, absent or
// not yet resolved answers {"enabled": false, …} and nothing is read or written.

#include <optional>
#include <string_view>

#include "link/control_plane.h"
#include "published_config/state/state_key.h"

namespace corvane::published_config::state {
class ConfigStateRegistry;
}

namespace corvane::serve::control {

struct MemoryCommandContext {
  std::optional<published_config::state::ConfigStateKey> served;
  published_config::state::ConfigStateRegistry* bundles = nullptr;
  bool memory_on = false;
};

link::ControlOutcome run_memory_command(const MemoryCommandContext& context, std::string_view arg);

}  // namespace corvane::serve::control
