/*
 * Decides at boot whether local models run in the sandboxed daemon or are refused, wires the
 * daemon into the engine, and warms up the resources a resolved configuration needs. The choice
 * made by `choose_model_runtime` steers the later steps: `install_daemon_wiring` installs the
 * handle that the `DaemonConnector` task then connects through. `run_warmup_phase` collects the
 * items, runs the unready ones on threads of their own, and turns the resulting ledger into a
 * READY or UNAVAILABLE verdict. The item threads send their outcomes over a channel, so the thread
 * running the phase is the one that writes the ledger and publishes status. Model items also
 * change the shared store index, through `update_store_index`.
 */
#include "serve/boot/models_phase.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "config/data_dirs.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "daemon/daemon_handle.h"
#include "daemon/daemon_client.h"
#include "daemon/daemon_settings.h"
#include "daemon/egress_link.h"
#include "daemon/inference.h"
#include "daemon/launcher.h"
#include "invocation/eval_model/guard_model.h"
#include "invocation/gateway/global_gateway.h"
#include "invocation/gateway/artifact_front.h"
#include "link/status_hub.h"
#include "llm/egress/daemon_gate.h"
#include "llm/refused_client.h"
#include "loops/loop_store.h"
#include "model/builtin_role_models.h"
#include "model/downloads/fetched_model_record.h"
#include "model/downloads/file_digest.h"
#include "model/catalog/model_feasibility.h"
#include "model/downloads/provisioner.h"
#include "model/store/store_eviction.h"
#include "model/store/store_gc.h"
#include "model/store/store_index.h"
#include "model/store/store_key.h"
#include "model/store_layout.h"
#include "model/store/store_update.h"
#include "published_config/config_selection.h"
#include "published_config/current_config.h"
#include "published_config/state/state_key.h"
#include "roles/catalog/roles_catalog.h"
#include "routing/routing_client.h"
#include "runtime/channel.h"
#include "runtime/spawn.h"
#include "serve/warmup/warmup_models.h"
#include "serve/warmup/warmup_status.h"

namespace corvane::serve::boot {

using model::CatalogItemKind;
using model::WarmupItem;
using model::WarmupLedger;
using published_config::ModelArtifactKind;
using published_config::ModelSource;
using published_config::ResolvedConfig;
using published_config::state::ConfigStateKey;

ModelRuntime choose_model_runtime(const llm::egress::PolicyInputs& gate) {
  // Status and stage are read once and reused, so the values recorded in the counters are the ones
  // the decision below rests on.
  const auto status = gate.enclosure_status();
  const int stage = gate.rollout_stage();
  const auto config_dir = config::data_dir("config");
  llm::egress::record_cutover_stage(config_dir, static_cast<llm::egress::RolloutStage>(stage));
  llm::egress::record_enclosure_probe_result(config_dir, status);

  ModelRuntime runtime;
  using Kind = llm::egress::SandboxNotice::Kind;
  const auto notice = llm::egress::sandbox_enforcement_notice(status, true, llm::egress::lmd_switch(), stage);
  std::shared_ptr<const llm::ModelClient> client;
  // Both the refusal and the warning end with `enforced` false and a client that refuses, but only
  // the refusal records a fail-closed event.
  if (notice.kind == Kind::Refusal) {
    gate.record_fail_closed_event();
    status_error(notice.text);
    runtime.choice = ModelRuntimeChoice{false, notice.text};
    client = std::make_shared<llm::RefusedClient>(notice.text);
  } else if (notice.kind == Kind::Warning) {
    // A development build never loads weights in this process either: models are refused.
    status_warning(notice.text);
    // The warning text is only printed. The choice carries the fixed refusal text instead, so its
    // notice differs from what the boot log shows.
    runtime.choice = ModelRuntimeChoice{false, std::string(llm::kHostExecutionRefusal)};
    client = llm::host_execution_refused_error();
  } else {
    status_line("local runtime = SANDBOXED daemon (enforced enclosure; weights never load in this process)");
    // The one branch that sets `enforced`, which the egress link, the guard inference and the
    // background connector all depend on.
    runtime.choice = ModelRuntimeChoice{true, {}};
    client = std::make_shared<daemon::DaemonClient>();
  }
  status_line("model client = gateway (role→transport bindings honored)");
  runtime.routing = std::make_shared<routing::RoutingClient>(routing::new_routing_client(std::move(client)));
  return runtime;
}

void install_daemon_wiring(const ModelRuntimeChoice& choice) {
  using invocation::eval_model::GuardAnswer;
  using invocation::eval_model::GuardInferenceRequest;
  // Installed before the `enforced` test below, so presence can be asked for even when local
  // models are refused. The lambda looks for the file on each call, and a missing catalog row
  // counts as absent.
  invocation::eval_model::set_guard_model_presence([] {
    const auto* row = model::default_local_model(invocation::eval_model::kGuardrailRole);
    return row != nullptr && model::locate_local_model_file(*row);
  });
  // The engine's daemon handle starts `corvane daemon` inside its enclosure when none answers;
  // installed before anything can reach for the handle.
  daemon::DaemonHandleOptions options;
  options.only_when_enabled = true;
  options.start_daemon = [](const std::filesystem::path& socket, std::stop_token stop) {
    return daemon::start_runtime_daemon(socket, stop, daemon::DaemonLaunch{});
  };
  options.started_daemon_is = daemon::is_started_daemon;
  options.started_daemon_exit = daemon::started_daemon_exit;
  options.kill_started_daemon = daemon::kill_started_daemon;
  options.silence_limit = daemon::daemon_silence_limit();
  daemon::install_daemon_handle(std::make_shared<daemon::DaemonHandle>(std::move(options)));
  // A refused runtime still gets the daemon handle above, but neither the egress link nor guard
  // inference through the daemon.
  if (!choice.enforced) return;
  daemon::install_daemon_egress_link();
  invocation::eval_model::set_guard_inference([](const GuardInferenceRequest& request,
                                                 std::stop_token stop) -> GuardAnswer {
    // The user text travels as the only message; the system prompt is a separate argument. A
    // failed daemon call comes back as the error side of `GuardAnswer`, so the caller can tell it
    // from a reply.
    std::vector<daemon::WireMessage> messages{{"user", request.user_text}};
    auto reply = daemon::daemon_infer_collect(messages, request.grammar, request.role, request.system_prompt,
                                              std::move(stop));
    if (!reply) return tl::unexpected(reply.error().message());
    return *reply;
  });
}

// Must come after `install_daemon_wiring`, because the task reaches for the installed handle. The
// connection result is dropped: a failure here doesn't stop the boot. When local models are
// refused, `task_` stays empty and the destructor has nothing to do.
DaemonConnector::DaemonConnector(const ModelRuntimeChoice& choice) {
  if (!choice.enforced) return;
  task_ = std::jthread([](std::stop_token stop) { (void)daemon::daemon_handle()->ensure_daemon_connected(stop); });
}

// Stops the task before the daemons. Once it is joined, this task can't start another daemon
// behind the back of the stop call that follows. An empty `task_` means the runtime wasn't
// enforced, and then no daemon is stopped here.
DaemonConnector::~DaemonConnector() {
  if (!task_.joinable()) return;
  task_.request_stop();
  task_.join();
  // Also a daemon still starting, which the connection just given up on never reached. One busy
  // past this is ended by the engine's exit as before; it leaves a stale socket, which the next
  // start replaces.
  constexpr auto kDaemonStopWait = std::chrono::seconds(5);
  daemon::stop_started_daemons(kDaemonStopWait);
}

namespace {

constexpr std::string_view kFetcherLogTarget = "corvane_engine::serve_core::warmup::fetcher";
constexpr std::uint64_t kProgressStepBytes = 268435456;  // 256 MiB
constexpr double kBytesPerGiB = 1073741824.0;

model::HostGpuProfile gpu_profile(const ModelWarmupHost& host) {
  return host.probe ? model::read_gpu_profile(*host.probe) : model::probe_gpu_profile();
}

// The storage the configuration grants its models: its machine profile's storage when it
// declares some, else the free space.
double storage_budget_gb(double free_gb) {
  // No cached configuration and a declared storage of zero or less both fall back to the free
  // space. A declared 20 GB with 80 GB free yields 20, which holds the store below what the disk
  // could take.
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
  // Planning and removal share one index update, so the plan can't go stale between the two. No
  // entry is removed when the plan fails: the callback saves the reason in `shortfall` and returns
  // false. An empty plan also returns false, but leaves `shortfall` unset and so counts as
  // success.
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
  // Tested first because a failed plan only makes the callback return false; the reason for it is
  // kept here, not in `evicted`.
  if (shortfall) return shortfall;
  if (!evicted) return evicted.error().display();
  return std::nullopt;
}

// Brings the source into the store and records it; true when this call downloaded it or
// found it already at the download target (either way checked against its declared digest
// by the download), false when there was nothing to fetch.
tl::expected<bool, std::string> provision(const WarmupItem& item, const ModelSource& source,
                                          const ModelWarmupHost& host, std::stop_token stop) {
  // The order matters from here on: nothing is evicted for a model that is already stored or that
  // this host can't run, and nothing is downloaded until there is room. Models evicted by
  // `make_room` are not restored if the download then fails.
  if (model::is_model_installed(model::load_store_index(), model::model_store_key_for_spec(source))) return false;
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
  // An empty result is success without anything to record, so the index is left alone and the
  // caller is told false.
  if (!outcome->has_value()) return false;

  // Read after the download, which can be long, so the record gets the reference of the
  // configuration current at that time.
  const std::vector<std::string> refs = current_config_refs();
  auto recorded = model::update_store_index([&](model::StoreIndex& index) {
    (void)model::record_fetched_model(index, source, **outcome, refs);
    return true;
  });
  if (!recorded) return tl::unexpected(recorded.error().display());
  return true;
}

// Whether the installed file holds the bytes the configuration declares. A download of this
// fetch checked them already (also a file it found at its target); a model the store index
// already held is hashed once here.
std::optional<std::string> check_declared_digest(const WarmupItem& item, const model::StoreIndex& index,
                                                 const ModelSource* source, bool downloaded_now) {
  // An item that declares no digest passes on presence alone.
  if (!item.detail) return std::nullopt;
  const std::string& expected = *item.detail;
  const auto unverifiable = [&] {
    return fmt::format("integrity unverifiable for {}: manifest expects {} but the store has no recorded digest",
                       item.id, expected);
  };
  // The entry the name resolved to: an older key is an alias of the entry's store key.
  const auto key = model::resolve_store_key(index, item.id);
  // A name that resolves to no key finds no entry, and the check then reports the digest as
  // unverifiable instead of passing.
  auto entry = std::find_if(index.entries.begin(), index.entries.end(),
                            [&](const model::StoreEntry& e) { return key && e.key == *key; });
  if (entry == index.entries.end()) return unverifiable();
  // An Ollama model's weights stay with its server: the store holds only a marker.
  const bool marker = (source && source->kind == ModelArtifactKind::Ollama) || entry->file.ends_with(".ollama");
  if (marker) return unverifiable();
  // Being fresh is not enough: the download compared the file with the source's digest. If the
  // item declares a different one, the file is hashed and compared below.
  if (downloaded_now && source && source->digest == item.detail) return std::nullopt;
  auto path = model::installed_model_path(index, item.id);
  if (!path) return unverifiable();
  auto computed = model::sha256_file_digest(*path);
  // A file that can't be hashed fails the item, with the same reason as a missing entry; only a
  // computed digest that differs is called a mismatch.
  if (!computed) return unverifiable();
  if (model::declared_digest_matches(expected, *computed)) return std::nullopt;
  return fmt::format("integrity mismatch for {}: store has {}, manifest expects {}", item.id, *computed, expected);
}

}  // namespace

// 268435455 bytes is step 0 and prints nothing; one byte more is step 1 and prints 268 MB. Later
// calls stay silent until 536870912 bytes, and a count that falls back prints nothing until it
// passes the last logged step. An unknown total shows as "?".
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
  // Points into `models`, so the map has to outlive this call; the fetcher keeps it alive through
  // its shared pointer.
  const ModelSource* source = found == models.end() ? nullptr : &found->second;
  bool downloaded_now = false;
  if (!model::is_model_installed(index, item.id)) {
    if (!source) {
      return fmt::format("model {} ({}) not present in the shared store", item.id,
                         model::warmup_origin_name(item.origin));
    }
    auto provisioned = provision(item, *source, host, stop);
    if (!provisioned) return provisioned.error();
    downloaded_now = *provisioned;
    index = model::load_store_index();
    // Looks the item up by its id, the name used at the top, so this also catches a `provision`
    // that found the source's key stored while the id still resolves to nothing.
    if (!model::is_model_installed(index, item.id)) {
      return fmt::format("model {} was fetched but is not present+verified in the shared store", item.id);
    }
  }
  return check_declared_digest(item, index, source, downloaded_now);
}

namespace {

// Only whether the skill resolves matters; the fetched artifact is thrown away. The home directory
// and the working directory serve as roots, with "." standing in when the working directory can't
// be read.
std::optional<std::string> check_skill(const WarmupItem& item) {
  std::error_code error;
  std::filesystem::path workdir = std::filesystem::current_path(error);
  if (error) workdir = ".";
  invocation::targets::GatewayHandle handle{invocation::gateway::global_gateway()};
  auto artifact = invocation::gateway::fetch_artifact_via_gateway(
      handle, invocation::gateway::kArtifactLabelWarmup, item.id, invocation::targets::ArtifactKind::Skill,
      invocation::gateway::ArtifactRootPair{config::resolve_home_dir(), workdir});
  if (artifact) return std::nullopt;
  return fmt::format("selected skill '{}' is not resolvable locally \xe2\x80\x94 it will be skipped at turn time",
                     item.id);
}

// The store is opened for each item, and a store that won't open gets its own reason, apart from a
// loop that isn't defined.
std::optional<std::string> check_loop(const WarmupItem& item) {
  auto store = loops::open_loop_store(loops::loops_dir());
  if (!store) return fmt::format("loop store unavailable: {}", store.error());
  if (loops::load_loop_def(*store, item.id)) return std::nullopt;
  return fmt::format("selected loop '{}' has no definition on this engine", item.id);
}

// Passes while the role catalog is not live yet; once it is, the id must be one of its roles.
std::optional<std::string> check_role(const WarmupItem& item) {
  auto catalog = roles::live_role_catalog();
  if (!catalog || catalog->roles.contains(item.id)) return std::nullopt;
  return fmt::format("selected role '{}' is not in the role catalog/rule space", item.id);
}

// Compares the id with the guardrails of the currently cached configuration. Entries that aren't
// objects, or whose id is missing or not a string, are passed over; the string test must come
// before `get`. No cached configuration and no matching guardrail give the same reason.
std::optional<std::string> check_route(const WarmupItem& item) {
  auto cached = published_config::current_published_config();
  if (cached) {
    const auto& policies = cached->gateway_policies;
    if (policies.is_object()) {
      auto guardrails = policies.find("guardrails");
      if (guardrails != policies.end() && guardrails->is_array()) {
        for (const auto& guardrail : *guardrails) {
          if (!guardrail.is_object()) continue;
          auto id = guardrail.find("id");
          if (id != guardrail.end() && id->is_string() && id->get<std::string>() == item.id) return std::nullopt;
        }
      }
    }
  }
  return fmt::format("selected route '{}' matches no gatewayPolicies guardrail in the artifact", item.id);
}

}  // namespace

// The map sits behind a shared pointer to const, so copies of the fetcher share one map and the
// item threads can read it at the same time without a lock.
ResourceFetcher config_warmup_fetcher(WarmupModelMap models, ModelWarmupHost host) {
  auto shared = std::make_shared<const WarmupModelMap>(std::move(models));
  return [shared, host = std::move(host)](const WarmupItem& item, std::stop_token stop) -> std::optional<std::string> {
    switch (item.kind) {
      case CatalogItemKind::Model: return check_model_item(item, *shared, host, std::move(stop));
      case CatalogItemKind::Skill: return check_skill(item);
      case CatalogItemKind::Loop: return check_loop(item);
      case CatalogItemKind::Route: return check_route(item);
      case CatalogItemKind::Role: return check_role(item);
      // A kind without a check of its own passes and so becomes ready.
      default: return std::nullopt;
    }
  };
}

namespace {

constexpr std::string_view kLogTarget = "corvane_engine::serve_core::warmup";

// A key with no row counts as not ready, so an item that was never recorded can't slip through the
// verdict.
bool row_ready(const WarmupLedger& ledger, const std::string& key) {
  auto row = ledger.rows.find(key);
  return row != ledger.rows.end() && row->second.status == "ready";
}

// A ready row of a model counts only while the model is still in the store: a model deleted
// since would otherwise keep the configuration READY while every turn fails.
bool still_ready(const WarmupLedger& ledger, const WarmupItem& item, const model::StoreIndex& index) {
  // For kinds other than models a ready row is enough, and the resource itself is not looked at
  // again.
  if (!row_ready(ledger, model::resource_key(item))) return false;
  return item.kind != model::CatalogItemKind::Model || model::is_model_installed(index, item.id);
}

// Runs every pending item on a thread of its own and records each outcome as it arrives.
// A stop of the run reaches every item's own stop token.
void run_pending(const std::vector<const WarmupItem*>& pending, const ResourceFetcher& fetcher, WarmupLedger& ledger,
                 const std::function<void()>& publish, std::stop_token stop) {
  // The tasks hold references to the semaphore, the channel and the fetcher, so this function must
  // not return before the joins at its end.
  runtime::FairSemaphore semaphore(kWarmupPermits);
  runtime::Channel<FinishedWarmupItem> finished;
  std::vector<runtime::Task> tasks;
  tasks.reserve(pending.size());
  for (const WarmupItem* item : pending) {
    tasks.push_back(runtime::spawn("warmup-item", {}, [&semaphore, &finished, &fetcher, item](std::stop_token own) {
      // A required item gets `kRequiredWarmupAttempts` tries; an optional one gets a single try,
      // since its failure doesn't hold back the verdict.
      std::uint32_t limit = item->required ? kRequiredWarmupAttempts : 1;
      (void)finished.send(warm_up_resource(*item, semaphore, fetcher, limit, std::move(own)));
    }));
  }
  // Registered after the vector is filled, because the callback walks `tasks` and can run at once,
  // inside this constructor, if the stop was already requested.
  std::stop_callback stopping(stop, [&tasks] {
    for (auto& task : tasks) task.request_stop();
  });
  // `warm_up_resource` returns one result per item even when stopped, so the loop counts results
  // rather than waiting for the channel to close. With nothing pending it doesn't run at all.
  for (size_t done = 0; done < pending.size(); ++done) {
    auto item = finished.recv();
    if (!item) break;
    const WarmupOutcome& outcome = item->outcome;
    model::upsert_warmup_ledger_row(ledger, item->key,
                                    outcome.ready ? model::WarmupStatus::ready()
                                                  : model::WarmupStatus::failed(outcome.reason),
                                    item->required, outcome.attempts);
    // Publishing after each row lets the status follow the run as items finish, in order of
    // arrival rather than of the list.
    publish();
  }
  for (auto& task : tasks) task.join();
}

// Gives the served version's ready models its reference; after a READY verdict, also drops
// the references of its other versions and removes the models that lost their last
// reference just now. Models nothing referenced before stay: they may have been placed by
// hand or recorded while no configuration was current.
void attribute_store(const std::vector<WarmupItem>& items, const WarmupLedger& ledger, const ConfigStateKey& key,
                     bool collect) {
  const std::string reference = key.text();
  std::size_t reaped_count = 0;
  auto updated = model::update_store_index([&](model::StoreIndex& index) {
    // Kept for the comparison at the end, which tells the update whether any entry changed.
    const std::vector<model::StoreEntry> before = index.entries;
    // References are added before the old ones are dropped. A model shared by two versions then
    // already carries the new reference and doesn't count as having lost its last one.
    for (const auto& item : items) {
      if (item.kind == model::CatalogItemKind::Model && row_ready(ledger, model::resource_key(item))) {
        model::add_store_entry_ref(index, item.id, reference);
      }
    }
    // Skipped after an UNAVAILABLE verdict, so the other versions of the configuration keep their
    // references and their models.
    if (collect) {
      const std::vector<std::string> dereferenced = model::drop_config_refs(index, key.config_id, reference);
      std::vector<std::string> keep;
      for (const auto& entry : index.entries) {
        bool lost_now = std::find(dereferenced.begin(), dereferenced.end(), entry.key) != dereferenced.end();
        // Suppose the index holds A, B and C, and B and C just lost their last reference, but C
        // has no files to remove. A and C are kept, and B alone is split off and deleted.
        if (!lost_now || !model::model_files_to_remove(entry, index)) keep.push_back(entry.key);
      }
      // Files go while the lock is held, so no other writer records a model into a directory
      // that is being removed.
      std::vector<model::StoreEntry> reaped = model::partition_store_entries(index, keep);
      for (const auto& entry : reaped) model::remove_model_files(entry, index);
      reaped_count = reaped.size();
    }
    return index.entries != before;
  });
  if (reaped_count > 0) status_line(fmt::format("store GC: reaped {} fully-dereferenced weight(s)", reaped_count));
  // A failed save is only reported; the verdict was reached before this and doesn't change.
  if (!updated) status_line(fmt::format("warm-up: ref attribution save failed: {}", updated.error().display()));
}

}  // namespace

FinishedWarmupItem warm_up_resource(const WarmupItem& item, runtime::FairSemaphore& semaphore,
                                    const ResourceFetcher& fetcher, std::uint32_t attempt_limit,
                                    std::stop_token stop) {
  // These starting values are what the caller sees if no attempt is made, as with an attempt limit
  // of 0.
  FinishedWarmupItem out{model::resource_key(item), {false, "not attempted", 0}, item.required};
  // Waits until fewer than `kWarmupPermits` items are at work. The permit is kept through all
  // retries and the pauses between them, and a stop during the wait ends the item with zero
  // attempts.
  auto permit = semaphore.acquire(stop);
  if (!permit) {
    out.outcome.reason = "warm-up stopped";
    return out;
  }
  while (out.outcome.attempts < attempt_limit) {
    // Stop is tested only ahead of a retry. Once the permit is granted the first attempt goes
    // ahead, and the fetcher gets the token to end its own work early.
    if (out.outcome.attempts > 0 && stop.stop_requested()) break;
    std::uint32_t attempt = ++out.outcome.attempts;
    std::optional<std::string> failure = fetcher(item, stop);
    if (!failure) {
      out.outcome.ready = true;
      out.outcome.reason.clear();
      break;
    }
    out.outcome.reason = std::move(*failure);
    if (attempt < attempt_limit && !stop.stop_requested()) {
      // The pause doubles per failed attempt: 50 ms after the first, 100 after the second, 200
      // after the third. The shift is capped at 6, so from the seventh on it stays at 3200 ms. No
      // pause follows the last attempt.
      pause_for(std::chrono::milliseconds(50LL << std::min<std::uint32_t>(attempt - 1, 6)));
    }
  }
  return out;
}

// Blocks until each pending item has finished or given up. True means no required item is missing,
// which also holds for a null configuration or one without items; those return early, without
// publishing a status or touching the ledger. After a stop, required items that didn't become
// ready make it false.
bool run_warmup_phase(const ResolvedConfig* config, const ConfigStateKey& key, const WarmupPhaseDeps& deps,
                      std::stop_token stop) {
  if (!config) return true;
  std::vector<WarmupItem> items = warmup::collect_warmup_items(*config);
  if (items.empty()) return true;

  // A fetcher given in `deps` replaces the whole set of checks, and then the model map isn't built
  // and `deps.host` isn't used.
  const ResourceFetcher fetcher =
      deps.fetcher ? deps.fetcher
                   : config_warmup_fetcher(
                         warmup::index_model_specs_by_store_key(warmup::required_role_models(*config)), deps.host);
  // Rows saved by an earlier run under the same key are what lets ready items be skipped below.
  WarmupLedger ledger = model::load_warmup_ledger(key);
  const std::string reference = key.text();
  // Captures the ledger by reference, so each call reports the rows as they stand at that moment.
  auto publish = [&] { link::publish_engine_status(serve::warmup::build_warmup_status(key, ledger, items)); };

  const model::StoreIndex installed = model::load_store_index();
  // Holds pointers into `items`, which therefore must not grow or be reordered until the run is
  // over.
  std::vector<const WarmupItem*> pending;
  for (const auto& item : items) {
    if (still_ready(ledger, item, installed)) continue;
    pending.push_back(&item);
    // Overwrites an old failed row, or a ready row whose model has gone, so a past result can't be
    // taken for one of this run.
    model::upsert_warmup_ledger_row(ledger, model::resource_key(item), model::WarmupStatus::queued(), item.required,
                                    0);
  }
  publish();
  run_pending(pending, fetcher, ledger, publish, stop);

  // A ledger that can't be saved costs the next run its shortcuts but doesn't affect this verdict,
  // which uses the rows in memory.
  if (auto saved = model::save_warmup_ledger(ledger, key); !saved) {
    log_warn(kLogTarget, fmt::format("[warmup] save ledger {}: {}", reference, saved.error().display()));
  }

  std::vector<std::string> not_ready;
  for (const auto& item : items) {
    std::string resource = model::resource_key(item);
    // Optional items that failed are left out. With five items and one optional failure the
    // configuration is still READY, and the line below reports 5 resources because it counts the
    // whole list.
    if (item.required && !row_ready(ledger, resource)) not_ready.push_back(std::move(resource));
  }
  const bool ready = not_ready.empty();
  if (ready) {
    status_line(fmt::format("warm-up: config {} READY ({} resources)", reference, items.size()));
    // Role bindings are applied only for a READY configuration, so roles aren't pointed at models
    // that failed to arrive.
    if (deps.apply_role_bindings) deps.apply_role_bindings(*config);
  } else {
    status_line(fmt::format("warm-up: config {} UNAVAILABLE \xe2\x80\x94 {} required resource(s) not ready: {}",
                            reference, not_ready.size(), fmt::join(not_ready, ", ")));
  }
  // Runs for both verdicts, since models that did become ready get their reference either way;
  // `ready` only decides whether old references are dropped and models removed.
  attribute_store(items, ledger, key, ready);
  return ready;
}

}  // namespace corvane::serve::boot
