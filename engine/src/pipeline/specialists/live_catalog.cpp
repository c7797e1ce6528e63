/*
 * Holds the process-wide specialist catalogue and connects it to the selector and prompt overlay
 * interfaces. Initialisation takes profiles, reloads a stored catalogue or embeds and saves a new
 * one, and installs the result in one shared slot. The adapters read that slot on every call and
 * take their own reference, so they work before a catalogue exists and follow the slot afterwards.
 * Failed initialisation prints a status line and installs nothing.
 */
#include "pipeline/specialists/live_catalog.h"

#include <fmt/format.h>

#include "agent/actions/subagent_spawn.h"
#include "config/data_dirs.h"
#include "core/status_line.h"
#include "core/time_format.h"
#include "invocation/gateway/embed_text.h"
#include "invocation/targets/specialist_selector.h"
#include "pipeline/specialists/catalog_db.h"
#include "pipeline/specialists/specialist_selection.h"
#include "pipeline/specialists/specialist_taxonomy.h"
#include "pipeline/specialists/task_signals.h"
#include "core/process_slot.h"

namespace corvane::pipeline::specialists {
namespace {

constexpr std::string_view kLiveCatalogLog = "corvane_engine::cli::subagents::live";

// A function-local static is constructed on first use, so the slot is ready even for callers that
// run during static initialisation.
ProcessSlot<const SpecialistCatalog>& live_slot() {
  static ProcessSlot<const SpecialistCatalog> slot;
  return slot;
}

// Stands in when nothing is installed, so selection can take a reference without a null case.
const SpecialistCatalog& empty_catalog() {
  static const SpecialistCatalog empty;
  return empty;
}

class LiveSpecialistSelector final : public invocation::targets::SpecialistSelector {
 public:
  bool catalogue_built() const override { return live_specialist_catalog() != nullptr; }

  invocation::targets::Selection select_specialist(
      const invocation::targets::SubAgentRequest& request, std::span<const float> query_vector,
      const invocation::targets::MinimumScores& minimum_scores) const override {
    const TaskSignals signals =
        extract_task_signals(request.task, request.expected_result, request.grants, request.parent_domain);
    // The local pointer keeps the catalogue alive for the whole selection, even if the slot is
    // emptied meanwhile.
    const auto live = live_specialist_catalog();
    return specialists::select_specialist(live ? *live : empty_catalog(), query_vector, signals, minimum_scores);
  }
};

class LivePromptOverlays final : public agent::actions::SpecialistPromptOverlays {
 public:
  // No catalogue and an unknown id give the same answer, no overlay. The text is returned by
  // value, so it does not depend on the catalogue staying alive.
  std::optional<std::string> prompt_overlay(std::string_view specialist_id) const override {
    const auto live = live_specialist_catalog();
    if (!live) return std::nullopt;
    auto found = live->profiles.find(specialist_id);
    if (found == live->profiles.end()) return std::nullopt;
    return found->second.prompt_overlay;
  }
};

// A new catalogue from `profiles`: all texts embedded in one request, each profile added with
// the vector in its place (none left for a profile the answer did not reach), then saved.
Result<SpecialistCatalog> build_catalog(std::vector<SpecialistProfile> profiles,
                                        const std::filesystem::path& directory, std::stop_token stop) {
  std::vector<std::vector<float>> vectors;
  // Without profiles no embedding request is made; an empty catalogue is still saved and returned.
  if (!profiles.empty()) {
    std::vector<std::string> texts;
    texts.reserve(profiles.size());
    for (const SpecialistProfile& profile : profiles) texts.push_back(specialist_embedding_text(profile));
    auto embedded = invocation::gateway::embed_texts_with_dim(texts, kSpecialistVectorDim, std::move(stop));
    if (!embedded) return fail(embedded.error());
    vectors = std::move(*embedded);
  }
  SpecialistCatalog catalog;
  catalog.version = std::string(kSpecialistCatalogVersion);
  // Profiles and vectors are paired by position and the shorter list decides: with 5 profiles and
  // 3 vectors, the first 3 are added and the last 2 are left out.
  const std::size_t pairs = std::min(profiles.size(), vectors.size());
  for (std::size_t i = 0; i < pairs; ++i) {
    // One refused profile fails the whole build, before anything is saved.
    if (auto refused = add_specialist(catalog, std::move(profiles[i]), std::move(vectors[i]))) {
      return fail(EngineError::validation(fmt::format("specialist catalog build: {}", refused->display())));
    }
  }
  // A failed save costs only the reuse at the next start, so it is logged and the catalogue in
  // memory is still returned.
  if (auto persisted = persist_specialist_catalog(catalog, directory, now_rfc3339()); !persisted) {
    log_warn(kLiveCatalogLog, fmt::format("[subagents] persist failed (will rebuild next start): {}",
                                     persisted.error().display()));
  }
  return catalog;
}

Result<SpecialistCatalog> reload_or_build(std::vector<SpecialistProfile> profiles, std::stop_token stop) {
  const std::filesystem::path directory = config::resolve_data_dir("CORVANE_SUBAGENTS_DIR", "subagents");
  auto stored = load_specialist_catalog(directory, kSpecialistCatalogVersion);
  // Only an empty optional leads to a build. A load error is passed on instead, so a stored
  // catalogue with an unreadable row is not replaced here.
  if (!stored) return fail(stored.error());
  if (*stored) return std::move(**stored);
  return build_catalog(std::move(profiles), directory, std::move(stop));
}

}  // namespace

std::shared_ptr<const SpecialistCatalog> live_specialist_catalog() { return live_slot().get(); }

// The catalogue becomes const on its way into the slot, so readers on several threads can share it
// without locking its contents.
bool install_live_specialist_catalog(SpecialistCatalog catalog) {
  return live_slot().install_once(std::make_shared<const SpecialistCatalog>(std::move(catalog)));
}

// Both adapters are stateless and look the catalogue up per call, so they can be installed before
// or after it is built.
void install_specialist_seams() {
  invocation::targets::specialist_selector_slot().install(std::make_shared<LiveSpecialistSelector>());
  agent::actions::specialist_overlay_slot().install(std::make_shared<const LivePromptOverlays>());
}

void init_specialist_catalog_from(std::vector<SpecialistProfile> profiles, std::stop_token stop) {
  // Checked here as well as in `init_specialist_catalog`, since this function can be called
  // directly with its own profiles.
  if (live_specialist_catalog()) return;
  auto catalog = reload_or_build(std::move(profiles), std::move(stop));
  if (!catalog) {
    status_line(fmt::format("specialist catalog init failed ({}) — bare-persona fallback", catalog.error().display()));
    return;
  }
  install_live_specialist_catalog(std::move(*catalog));
}

void init_specialist_catalog(std::stop_token stop) {
  // Leaves before the taxonomy is built when a catalogue is already live.
  if (live_specialist_catalog()) return;
  auto profiles = build_specialist_taxonomy();
  if (!profiles) {
    status_line(fmt::format("specialist catalog init failed ({}) — bare-persona fallback", profiles.error().display()));
    return;
  }
  init_specialist_catalog_from(std::move(*profiles), std::move(stop));
}

// Empties the slot on entry and again on exit; a catalogue that was live before is not put back.
ScopedLiveSpecialistCatalogReset::ScopedLiveSpecialistCatalogReset() { live_slot().install(nullptr); }

ScopedLiveSpecialistCatalogReset::~ScopedLiveSpecialistCatalogReset() { live_slot().install(nullptr); }

}  // namespace corvane::pipeline::specialists
