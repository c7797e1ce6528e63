/*
 * Keeps the process-wide catalogue in one slot and falls back to a catalogue that holds nothing,
 * so callers can use the result without a null test.
 */
#include "tools/live_workers.h"

#include "core/process_slot.h"

namespace corvane::tools {

namespace {

class EmptyCatalogue final : public LiveWorkerCatalogue {
 public:
  bool holds(std::string_view) const override { return false; }
  std::optional<ActionOutcome> run_live_worker(const std::filesystem::path&, std::string_view, const json::Value&,
                                             std::stop_token) override {
    return std::nullopt;
  }
};

ProcessSlot<LiveWorkerCatalogue>& catalogue_slot() {
  static ProcessSlot<LiveWorkerCatalogue> slot;
  return slot;
}

}  // namespace

std::shared_ptr<LiveWorkerCatalogue> install_live_worker_catalogue(std::shared_ptr<LiveWorkerCatalogue> catalogue) {
  return catalogue_slot().install(std::move(catalogue));
}

// The caller shares ownership, so a catalogue it has obtained stays alive while in use even if
// another is installed meanwhile.
std::shared_ptr<LiveWorkerCatalogue> live_worker_catalogue() {
  if (auto installed = catalogue_slot().get()) return installed;
  static const auto empty = std::make_shared<EmptyCatalogue>();
  return empty;
}

}  // namespace corvane::tools
