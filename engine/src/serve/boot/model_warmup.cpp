/*
 * Makes one configured model present in the shared store and judges whether its bytes match the
 * declared digest. `check_model_item` drives it: a missing model goes through `provision`, which
 * makes room, downloads and records it, and the index is then read again before
 * `check_declared_digest` runs. The checks report by value: an empty optional means success and a
 * string is the reason given for the item. An index loaded with `load_store_index` is a snapshot,
 * so a model recorded later through `update_store_index` shows up only after a fresh load.
 */
#include "serve/boot/model_warmup.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/status_line.h"
#include "model/fetched_model_record.h"
#include "model/file_digest.h"
#include "model/model_feasibility.h"
#include "model/provisioner.h"
#include "model/store_eviction.h"
#include "model/store_gc.h"
#include "model/store_index.h"
#include "model/store_key.h"
#include "model/store_update.h"
#include "published_config/current_config.h"
#include "published_config/config_selection.h"
#include "published_config/state/state_key.h"

namespace corvane::serve::boot {
namespace {

using model::WarmupItem;
using published_config::ModelArtifactKind;
using published_config::ModelSource;

constexpr std::string_view kFetcherLogTarget = "corvane_engine::serve_core::warmup::fetcher";
constexpr std::uint64_t kProgressStepBytes = 268435456;  // 256 MiB
constexpr double kBytesPerGiB = 1073741824.0;

model::HostGpuProfile gpu_profile(const ModelWarmupHost& host) {
  return host.probe ? model::read_gpu_profile(*host.probe) : model::probe_gpu_profile();
}

// The storage the configuration grants its models: its machine profile's storage when it
// declares some, else the free space.
double storage_budget_gb(double free_gb) {
  // With 40 GB free, a declared 100 GB gives a budget of 100 and a declared 0 gives 40. A budget
  // above the free space is no promise of room, so the caller hands both figures to the eviction
  // plan.
  auto cached = published_config::current_published_config();
  if (!cached) return free_gb;
  const double declared = published_config::model_machine_profile_or_default(*cached).storage_gb;
  return declared > 0 ? declared : free_gb;
}

// Evicts least recently used models until `source` fits the free space and the budget.
std::optional<std::string> make_room(const ModelSource& source, const ModelWarmupHost& host) {
  const model::HostCapacity capacity = model::probe_host_capacity(host.probe.value_or(model::HostProbe{}));
  const double free_gb = static_cast<double>(capacity.free_disk_bytes) / kBytesPerGiB;
  const double budget_gb = storage_budget_gb(free_gb);
  std::optional<std::string> shortfall;
  // The plan is made inside the update, against the index being changed rather than an earlier
  // snapshot. The callback returns true only when it evicted something; a failed plan leaves its
  // reason in `shortfall`, which is tested before the update's own error.
  auto evicted = model::update_store_index([&](model::StoreIndex& index) {
    auto plan = model::plan_store_eviction(index, {}, source.approx_size_gb, budget_gb, free_gb);
    if (!plan) {
      shortfall = fmt::format(
          "not enough storage to provision this model: needs {:.1f} GB but only {:.1f} GB is reclaimable within the "
          "{:.1f} GB budget \xe2\x80\x94 raise the machine profile's storage or choose a smaller model",
          plan.error().needed_gb, plan.error().reclaimable_gb, plan.error().budget_gb);
      return false;
    }
    for (const auto& entry : *plan) model::remove_model_files(entry, index);
    return !plan->empty();
  });
  if (shortfall) return shortfall;
  if (!evicted) return evicted.error().display();
  return std::nullopt;
}

// Brings the source into the store and records it; true when this call downloaded it (and
// so checked its declared digest), false when there was nothing to fetch.
tl::expected<bool, std::string> provision(const WarmupItem& item, const ModelSource& source,
                                          const ModelWarmupHost& host, std::stop_token stop) {
  // Asks by the source's own store key, while the caller asked by item id, so the two answers can
  // differ. After a false result the caller looks the id up once more.
  if (model::is_model_installed(model::load_store_index(), model::model_store_key_for_spec(source))) return false;
  // Feasibility is judged before room is made, so a model this host can't run evicts nothing.
  if (auto refusal = model::check_model_feasibility(source, gpu_profile(host))) return tl::unexpected(*refusal);
  if (auto no_room = make_room(source, host)) return tl::unexpected(*no_room);

  WarmupProgress progress{item.id};
  auto outcome = model::provision_model(
      source,
      [&progress](std::uint64_t bytes, bool total_known, std::uint64_t total) {
        log_warmup_progress(progress, bytes, total_known, total);
      },
      stop);
  if (!outcome) return tl::unexpected(outcome.error());
  // Three outcomes are told apart: an error, success with nothing fetched, and a fetched model
  // that still has to be recorded.
  if (!outcome->has_value()) return false;

  const std::vector<std::string> refs = current_config_refs();
  auto recorded = model::update_store_index([&](model::StoreIndex& index) {
    (void)model::record_fetched_model(index, source, **outcome, refs);
    return true;
  });
  if (!recorded) return tl::unexpected(recorded.error().display());
  return true;
}

// Whether the installed file holds the bytes the configuration declares. A download of this
// fetch checked them already; a model found installed is hashed once here.
std::optional<std::string> check_declared_digest(const WarmupItem& item, const model::StoreIndex& index,
                                                 const ModelSource* source, bool downloaded_now) {
  if (!item.detail) return std::nullopt;
  const std::string& expected = *item.detail;
  const auto unverifiable = [&] {
    return fmt::format("integrity unverifiable for {}: manifest expects {} but the store has no recorded digest",
                       item.id, expected);
  };
  // The entry the name resolved to: an older key is an alias of the entry's store key.
  const auto key = model::resolve_store_key(index, item.id);
  // When the id resolves to no key, the predicate matches nothing and the search ends in the
  // unverifiable reason.
  auto entry = std::find_if(index.entries.begin(), index.entries.end(),
                            [&](const model::StoreEntry& e) { return key && e.key == *key; });
  if (entry == index.entries.end()) return unverifiable();
  // An Ollama model's weights stay with its server: the store holds only a marker.
  const bool marker = (source && source->kind == ModelArtifactKind::Ollama) || entry->file.ends_with(".ollama");
  if (marker) return unverifiable();
  // The download checked the source's digest, so hashing is skipped only if that is the very
  // digest the item declares; otherwise the file is hashed below.
  if (downloaded_now && source && source->digest == item.detail) return std::nullopt;
  auto path = model::installed_model_path(index, item.id);
  if (!path) return unverifiable();
  auto computed = model::sha256_file_digest(*path);
  if (!computed) return unverifiable();
  if (model::declared_digest_matches(expected, *computed)) return std::nullopt;
  return fmt::format("integrity mismatch for {}: store has {}, manifest expects {}", item.id, *computed, expected);
}

}  // namespace

// From a fresh record, 600000000 bytes is step 2, so a single line reports 600 MB and step 1 gets
// none of its own. Below 268435456 bytes the step is 0 and nothing is printed.
void log_warmup_progress(WarmupProgress& progress, std::uint64_t bytes, bool total_known, std::uint64_t total) {
  const std::uint64_t step = bytes / kProgressStepBytes;
  if (step <= progress.logged_step) return;
  progress.logged_step = step;
  const std::string total_mb = total_known ? fmt::format("{}", total / 1000000) : std::string("?");
  log_info(kFetcherLogTarget,
           fmt::format("[warmup] downloading {}: {} / {} MB", progress.item_id, bytes / 1000000, total_mb));
}

std::vector<std::string> current_config_refs() {
  auto cached = published_config::current_published_config();
  if (!cached) return {};
  return {published_config::state::config_state_key(cached->config_id, cached->version).text()};
}

std::optional<std::string> check_model_item(const WarmupItem& item, const WarmupModelMap& models,
                                            const ModelWarmupHost& host, std::stop_token stop) {
  model::StoreIndex index = model::load_store_index();
  auto found = models.find(item.id);
  const ModelSource* source = found == models.end() ? nullptr : &found->second;
  bool downloaded_now = false;
  if (!model::is_model_installed(index, item.id)) {
    // A model already in the store needs no source; only a missing one can't be fetched without
    // it.
    if (!source) {
      return fmt::format("model {} ({}) not present in the shared store", item.id,
                         model::warmup_origin_name(item.origin));
    }
    auto provisioned = provision(item, *source, host, stop);
    if (!provisioned) return provisioned.error();
    downloaded_now = *provisioned;
    // The snapshot taken above predates the fetch, so both the presence test and the digest check
    // need this reload.
    index = model::load_store_index();
    if (!model::is_model_installed(index, item.id)) {
      return fmt::format("model {} was fetched but is not present+verified in the shared store", item.id);
    }
  }
  return check_declared_digest(item, index, source, downloaded_now);
}

}  // namespace corvane::serve::boot
