#pragma once
// The live specialist catalogue: one per process, built in the background after boot (the
// stored catalogue in catalog.db reloaded when its version matches, else the built-in profiles
// embedded at 1024 dimensions, added and saved), then installed once and never replaced. Also
// the two seams through which lower areas reach it: the sub-agent target's specialist selector
// and the spawn's prompt overlays, both installed before the build starts and answering from
// whatever catalogue is live at the moment they are asked.
//
// Safe from any thread: the slot is set at most once; readers get the whole catalogue or none.

#include <memory>
#include <span>
#include <stop_token>
#include <vector>

#include "pipeline/specialists/specialist_catalog.h"

namespace corvane::pipeline::specialists {

// The installed catalogue; null until a start-up succeeds.
std::shared_ptr<const SpecialistCatalog> live_specialist_catalog();

// Installs `catalog` into an empty slot; false (and the catalogue is dropped) when one was
// installed before.
bool install_live_specialist_catalog(SpecialistCatalog catalog);

// Fills `invocation::targets::specialist_selector_slot()` and `agent::specialist_overlay_slot()`
// with implementations over the live catalogue (an empty catalogue while none is installed).
void install_specialist_seams();

// The start-up over `profiles` (the built-in list in production): returns at once when a
// catalogue is installed; reloads the stored one from the sub-agents directory, or embeds every
// profile in one request (pairs formed as far as both lists reach), adds them in order and
// saves the result (a failed save is a warning: "[subagents] persist failed (will rebuild next
// start): {}"), then installs it. A load error, an embedding error or a refused profile prints
// "corvane: specialist catalog init failed ({}) — bare-persona fallback" and installs nothing.
void init_specialist_catalog_from(std::vector<SpecialistProfile> profiles, std::stop_token stop);

// The start-up over the built-in profiles; boot runs it as a background task. Built-in data
// that does not build (a defect the tests catch) prints the same fallback line.
void init_specialist_catalog(std::stop_token stop);

// Test seam: empties the live slot on construction and again on destruction.
class ScopedLiveSpecialistCatalogReset {
 public:
  ScopedLiveSpecialistCatalogReset();
  ~ScopedLiveSpecialistCatalogReset();
  ScopedLiveSpecialistCatalogReset(const ScopedLiveSpecialistCatalogReset&) = delete;
  ScopedLiveSpecialistCatalogReset& operator=(const ScopedLiveSpecialistCatalogReset&) = delete;
};

}  // namespace corvane::pipeline::specialists
