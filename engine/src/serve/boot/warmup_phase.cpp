/*
 * Brings the resources of one configuration version to a ready or failed state and decides whether
 * that version can serve. run_warmup_phase loads the ledger, queues what is not ready, and lets
 * run_pending start a thread per item, each going through warm_up_resource. Results come back over
 * a channel to the calling thread, which alone changes the ledger and publishes status. Once the
 * ledger is saved and the verdict reached, attribute_store updates the model store's references,
 * so it relies on the final rows.
 */
#include "serve/boot/warmup_phase.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "core/seams.h"
#include "core/status_line.h"
#include "link/status_hub.h"
#include "model/store_gc.h"
#include "model/store_index.h"
#include "model/store_update.h"
#include "runtime/channel.h"
#include "runtime/spawn.h"
#include "serve/warmup/warmup_models.h"
#include "serve/warmup/warmup_status.h"

namespace corvane::serve::boot {
namespace {

using model::WarmupItem;
using model::WarmupLedger;
using published_config::ResolvedConfig;
using published_config::state::ConfigStateKey;

constexpr std::string_view kLogTarget = "corvane_engine::serve_core::warmup";

// A key with no row counts as not ready, the same as a queued or failed one.
bool row_ready(const WarmupLedger& ledger, const std::string& key) {
  auto row = ledger.rows.find(key);
  return row != ledger.rows.end() && row->second.status == "ready";
}

// A ready row of a model counts only while the model is still in the store: a model deleted
// since would otherwise keep the configuration READY while every turn fails.
bool still_ready(const WarmupLedger& ledger, const WarmupItem& item, const model::StoreIndex& index) {
  if (!row_ready(ledger, model::resource_key(item))) return false;
  return item.kind != model::CatalogItemKind::Model || model::is_model_installed(index, item.id);
}

// Runs every pending item on a thread of its own and records each outcome as it arrives.
// A stop of the run reaches every item's own stop token.
void run_pending(const std::vector<const WarmupItem*>& pending, const ResourceFetcher& fetcher, WarmupLedger& ledger,
                 const std::function<void()>& publish, std::stop_token stop) {
  // The item threads hold references to these two locals, so every task has to be joined before
  // this function returns.
  runtime::FairSemaphore semaphore(kWarmupPermits);
  runtime::Channel<FinishedWarmupItem> finished;
  std::vector<runtime::Task> tasks;
  tasks.reserve(pending.size());
  for (const WarmupItem* item : pending) {
    // The item pointer is captured by value because the loop variable changes while earlier
    // threads are still running.
    tasks.push_back(runtime::spawn("warmup-item", {}, [&semaphore, &finished, &fetcher, item](std::stop_token own) {
      std::uint32_t limit = item->required ? kRequiredWarmupAttempts : 1;
      (void)finished.send(warm_up_resource(*item, semaphore, fetcher, limit, std::move(own)));
    }));
  }
  // Registered only after the task list is complete: if the stop was already requested, the
  // callback runs at once in this constructor and must find every task.
  std::stop_callback stopping(stop, [&tasks] {
    for (auto& task : tasks) task.request_stop();
  });
  // Expects one result per pending item. warm_up_resource returns a result even when it is stopped
  // before its first attempt, so a stop does not leave this loop waiting for a missing one.
  for (size_t done = 0; done < pending.size(); ++done) {
    auto item = finished.recv();
    if (!item) break;
    const WarmupOutcome& outcome = item->outcome;
    model::upsert_warmup_ledger_row(ledger, item->key,
                                    outcome.ready ? model::WarmupStatus::ready()
                                                  : model::WarmupStatus::failed(outcome.reason),
                                    item->required, outcome.attempts);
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
    // A copy to compare with at the end, so the callback reports a change only when the entries
    // really differ.
    const std::vector<model::StoreEntry> before = index.entries;
    for (const auto& item : items) {
      // References are added before any are dropped. A model used by versions 1 and 2 thus holds
      // version 2's reference when version 1's goes, and is not taken for one that lost its last
      // reference.
      if (item.kind == model::CatalogItemKind::Model && row_ready(ledger, model::resource_key(item))) {
        model::add_store_entry_ref(index, item.id, reference);
      }
    }
    if (collect) {
      const std::vector<std::string> dereferenced = model::drop_config_refs(index, key.config_id, reference);
      std::vector<std::string> keep;
      for (const auto& entry : index.entries) {
        // An entry is kept if it did not lose its last reference in this call, or if
        // model_files_to_remove gives nothing for it. Entries left out of the keep list are the
        // ones reaped.
        bool lost_now = std::find(dereferenced.begin(), dereferenced.end(), entry.key) != dereferenced.end();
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
  if (!updated) status_line(fmt::format("warm-up: ref attribution save failed: {}", updated.error().display()));
}

}  // namespace

FinishedWarmupItem warm_up_resource(const WarmupItem& item, runtime::FairSemaphore& semaphore,
                                    const ResourceFetcher& fetcher, std::uint32_t attempt_limit,
                                    std::stop_token stop) {
  // Starts as a failure with zero attempts, so each early exit already returns a complete result.
  FinishedWarmupItem out{model::resource_key(item), {false, "not attempted", 0}, item.required};
  auto permit = semaphore.acquire(stop);
  if (!permit) {
    out.outcome.reason = "warm-up stopped";
    return out;
  }
  while (out.outcome.attempts < attempt_limit) {
    // The stop is tested only from the second round on, so an item that got its permit calls the
    // fetcher at least once when the limit allows it. Leaving here keeps the last failure's
    // reason.
    if (out.outcome.attempts > 0 && stop.stop_requested()) break;
    std::uint32_t attempt = ++out.outcome.attempts;
    std::optional<std::string> failure = fetcher(item, stop);
    if (!failure) {
      out.outcome.ready = true;
      out.outcome.reason.clear();
      break;
    }
    out.outcome.reason = std::move(*failure);
    // With a limit of 3 the pauses are 50 ms and 100 ms, and none follows the third failure. The
    // capped shift keeps longer runs at 3200 ms from the seventh failure on.
    if (attempt < attempt_limit && !stop.stop_requested()) {
      pause_for(std::chrono::milliseconds(50LL << std::min<std::uint32_t>(attempt - 1, 6)));
    }
  }
  return out;
}

bool run_warmup_phase(const ResolvedConfig* config, const ConfigStateKey& key, const WarmupPhaseDeps& deps,
                      std::stop_token stop) {
  if (!config) return true;
  std::vector<WarmupItem> items = warmup::collect_warmup_items(*config);
  if (items.empty()) return true;

  const ResourceFetcher fetcher =
      deps.fetcher ? deps.fetcher
                   : config_warmup_fetcher(
                         warmup::index_model_specs_by_store_key(warmup::required_role_models(*config)), deps.host);
  WarmupLedger ledger = model::load_warmup_ledger(key);
  const std::string reference = key.text();
  // Captures the ledger by reference, so each call publishes the rows as they stand at that
  // moment.
  auto publish = [&] { link::publish_engine_status(serve::warmup::build_warmup_status(key, ledger, items)); };

  const model::StoreIndex installed = model::load_store_index();
  std::vector<const WarmupItem*> pending;
  for (const auto& item : items) {
    // Ready items are skipped; any other item, including one that failed in an earlier run, goes
    // back to queued with its attempts at zero.
    if (still_ready(ledger, item, installed)) continue;
    // Points into items, which must not grow or be reordered while the item threads run.
    pending.push_back(&item);
    model::upsert_warmup_ledger_row(ledger, model::resource_key(item), model::WarmupStatus::queued(), item.required,
                                    0);
  }
  // Published before the work starts, so the queued rows are visible, and so a run with nothing
  // pending still publishes once.
  publish();
  run_pending(pending, fetcher, ledger, publish, stop);

  // A failed save is only logged: the verdict below reads the ledger in memory, and the cost is
  // that a restart may repeat work.
  if (auto saved = model::save_warmup_ledger(ledger, key); !saved) {
    log_warn(kLogTarget, fmt::format("[warmup] save ledger {}: {}", reference, saved.error().display()));
  }

  std::vector<std::string> not_ready;
  for (const auto& item : items) {
    std::string resource = model::resource_key(item);
    // Only required items can block the verdict: a failed optional skill beside a ready required
    // model still gives READY.
    if (item.required && !row_ready(ledger, resource)) not_ready.push_back(std::move(resource));
  }
  const bool ready = not_ready.empty();
  if (ready) {
    status_line(fmt::format("warm-up: config {} READY ({} resources)", reference, items.size()));
    if (deps.apply_role_bindings) deps.apply_role_bindings(*config);
  } else {
    status_line(fmt::format("warm-up: config {} UNAVAILABLE \xe2\x80\x94 {} required resource(s) not ready: {}",
                            reference, not_ready.size(), fmt::join(not_ready, ", ")));
  }
  // The verdict doubles as the collect flag. An unavailable version still gets references to the
  // models it has ready, but the references of other versions are left alone, so their models are
  // not removed.
  attribute_store(items, ledger, key, ready);
  return ready;
}

}  // namespace corvane::serve::boot
