#include "invocation/plugins/background_dispatch.h"

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "invocation/journal/invocation_journal.h"
#include "invocation/plugins/plugin_matcher.h"
#include "invocation/plugins/plugin_runtime.h"
#include "core/status_line.h"

namespace corvane::invocation::plugins {
namespace {

struct ThreadConsequences {
  std::mutex mutex;
  std::map<std::string, std::vector<std::string>, std::less<>> notes;  // guarded by mutex
  std::set<std::string, std::less<>> halted;                           // guarded by mutex
};

// Never destroyed: the background worker writes here until it is joined at process exit.
ThreadConsequences& thread_consequences() {
  static ThreadConsequences* const registries = new ThreadConsequences();
  return *registries;
}

void apply_async_consequence(const PluginDef& def, const PluginEvent& event, const PluginOutcome& outcome) {
  if (def.async_consequence == AsyncConsequence::None) return;
  if (outcome.decision != PluginDecision::Deny && outcome.reason.empty()) return;
  const std::string thread = event.principal.thread_id.value_or(std::string());
  flag_thread_by_plugin(thread, def.public_id, outcome.reason);
  if (def.async_consequence == AsyncConsequence::Halt) halt_thread_by_plugin(thread);
}

// The worker's loop: one job at a time, in queue order, until the queue closes or stop. Kept
// out of line: inlined into the thread's lambda, GCC 12 reports a false use-after-free.
[[gnu::noinline]] void drain_background_queue(runtime::BoundedChannel<BackgroundJob>& queue, std::stop_token stop) {
  while (auto job = queue.recv(stop)) run_background_job(*job, stop);
}

}  // namespace

PluginList collect_background_plugins(const ConfiguredPluginTable& table, const PluginEvent& event, bool exit) {
  PluginList collected;
  const ResourceClass resource_class = event.target.resource_class;
  for (const auto& def : table.list(exit ? AttachPoint::Exit : AttachPoint::Entry, resource_class)) {
    if (def->mode == PluginMode::Async && plugin_matcher_accepts(def->matcher, event)) collected.push_back(def);
  }
  if (!exit) {
    for (const auto& def : table.list(AttachPoint::During, resource_class)) {
      if (plugin_matcher_accepts(def->matcher, event)) collected.push_back(def);
    }
  }
  return collected;
}

void dispatch_observe_plugins(const ConfiguredPluginTable& table, const PluginEvent& event, bool exit) {
  PluginList defs = collect_background_plugins(table, event, exit);
  if (defs.empty()) return;
  background_plugin_queue().try_dispatch(BackgroundJob{event, std::move(defs), table.runner()});
}

void run_background_job(const BackgroundJob& job, std::stop_token stop) {
  for (const auto& def : job.defs) {
    const auto started = std::chrono::steady_clock::now();
    PluginOutcome outcome = job.runner->run(*def, job.event, stop);
    journal_plugin_run(job.event, *def, outcome, std::chrono::steady_clock::now() - started);
    apply_async_consequence(*def, job.event, outcome);
  }
}

BackgroundPluginQueue::BackgroundPluginQueue(std::size_t capacity)
    : queue_(std::make_shared<runtime::BoundedChannel<BackgroundJob>>(capacity)) {
  // The worker journals every run: make sure the journal is built first, so it is torn down
  // after this queue's worker has been joined.
  journal::invocation_journal();
  try {
    worker_ = runtime::spawn("plugin-background", runtime::TaskContext{}, [queue = queue_](std::stop_token stop) {
      drain_background_queue(*queue, std::move(stop));
    });
    started_ = true;
  } catch (const std::system_error& error) {
    log_warn(kPluginRuntimeLogTarget,
             fmt::format("background plugins disabled: could not start their worker: {}", error.what()));
  }
}

BackgroundPluginQueue::~BackgroundPluginQueue() {
  queue_->close();
  worker_.request_stop();
}

bool BackgroundPluginQueue::try_dispatch(BackgroundJob job) {
  if (!started_) return false;
  return queue_->try_send(std::move(job));
}

// Destroyed at process exit, which closes the queue and joins the worker; everything the
// worker reads is either built before the queue (the journal) or never destroyed (the built-in
// plugins, the outcome cache, the thread consequences).
BackgroundPluginQueue& background_plugin_queue() {
  static BackgroundPluginQueue queue;
  return queue;
}

void flag_thread_by_plugin(std::string_view thread_id, std::string_view public_id, std::string_view reason) {
  if (thread_id.empty()) return;
  std::string note = reason.empty() ? fmt::format("flagged by plugin:{}", public_id)
                                    : fmt::format("flagged by plugin:{}: {}", public_id, reason);
  auto& registries = thread_consequences();
  std::lock_guard lock(registries.mutex);
  auto found = registries.notes.find(thread_id);
  if (found == registries.notes.end()) found = registries.notes.emplace(std::string(thread_id), std::vector<std::string>{}).first;
  found->second.push_back(std::move(note));
}

void halt_thread_by_plugin(std::string_view thread_id) {
  if (thread_id.empty()) return;
  auto& registries = thread_consequences();
  std::lock_guard lock(registries.mutex);
  registries.halted.emplace(thread_id);
}

std::vector<std::string> plugin_flag_notes(std::string_view thread_id) {
  auto& registries = thread_consequences();
  std::lock_guard lock(registries.mutex);
  auto found = registries.notes.find(thread_id);
  return found == registries.notes.end() ? std::vector<std::string>{} : found->second;
}

bool thread_halted_by_plugin(std::string_view thread_id) {
  auto& registries = thread_consequences();
  std::lock_guard lock(registries.mutex);
  return registries.halted.find(thread_id) != registries.halted.end();
}

}  // namespace corvane::invocation::plugins
