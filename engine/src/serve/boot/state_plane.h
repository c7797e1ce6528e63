#pragma once
// The state plane: the boot step that brings up per-configuration state. It decides whether
// per-configuration memory is on, creates the registry of resident configuration bundles that
// the turn driver, the control plane and the state loops share, moves the configuration's
// state forward to the version being served (forking what the previous version learned),
// loads the served version's memory and starts the memory save loop and the adaptation sweep.
//
// It runs once per `serve`, on the boot thread, and never fails: every failure inside is one
// status line and the boot goes on.

#include <memory>

#include "published_config/config_document.h"
#include "published_config/state/bundle.h"
#include "published_config/state/memory_orchestrator.h"
#include "serve/boot/state_loops.h"

namespace corvane::serve::boot {

struct StatePlane {
  published_config::state::ConfigStateKey key;  // the served configuration's; "__default__"@"0" without one
  std::shared_ptr<ConfigStateRegistry> registry;
  bool memory_enabled = false;
  // The memory save loop and the adaptation sweep, owned for the life of the process; none
  // while memory is off.
  std::unique_ptr<StateLoops> loops;
};

// Memory is on when the served configuration says `memoryEnabled`, or CORVANE_MEMORY is
// exactly "1". Bundles get their memory from the memory area's orchestrator factory.
StatePlane start_state_plane(const published_config::ResolvedConfig* config,
                             std::shared_ptr<skills::GatewayAdaptor> adaptor);
// As above with the memory stores `memory_factory` builds.
StatePlane start_state_plane(const published_config::ResolvedConfig* config,
                             std::shared_ptr<skills::GatewayAdaptor> adaptor,
                             published_config::state::MemoryOrchestratorFactory memory_factory);

}  // namespace corvane::serve::boot
