#pragma once
// The plugin runtime's background side. Async plugins, and every plugin attached "during",
// get a copy of the event on one process-wide worker task ("plugin-background") fed by a
// bounded queue of 1024 jobs: handing a job over never waits, and a full queue drops it
// silently, so background work never delays an invocation. The worker runs jobs one at a
// time in queue order; each run is journalled, and a definition's async consequence may add
// a flag note to the caller's thread or halt it. Nothing else of a background outcome acts.
//
// The queue and its worker are built on first dispatch and live until the process ends (the
// worker is stopped and joined then). The flag-note and halted-thread registries live for the
// process, are never cleared and share one mutex held only to add or read. Safe from any
// thread.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "invocation/plugins/configured_plugin_table.h"
#include "invocation/plugins/plugin_def.h"
#include "invocation/plugins/plugin_event.h"
#include "invocation/plugins/plugin_runner.h"
#include "runtime/channel.h"
#include "runtime/spawn.h"

namespace corvane::invocation::plugins {

inline constexpr std::size_t kBackgroundQueueCapacity = 1024;

struct BackgroundJob {
  PluginEvent event;
  PluginList defs;  // in the order collected
  std::shared_ptr<const PluginRunner> runner;
};

// The background plugins of `event`: the async plugins of its point's list (exit when `exit`,
// else entry) whose matcher accepts it, then, without `exit`, every plugin of the during list
// whose matcher accepts it, whatever its mode.
PluginList collect_background_plugins(const ConfiguredPluginTable& table, const PluginEvent& event, bool exit);

// Queues a job for the collected plugins (the event is copied only when there are any) on
// the process-wide queue. Never waits, never fails; a full queue drops the job.
void dispatch_observe_plugins(const ConfiguredPluginTable& table, const PluginEvent& event, bool exit);

// Runs each plugin of the job in order, journals it and applies its async consequence.
void run_background_job(const BackgroundJob& job, std::stop_token stop = {});

class BackgroundPluginQueue {
 public:
  explicit BackgroundPluginQueue(std::size_t capacity = kBackgroundQueueCapacity);
  // Closes the queue, stops the worker and joins it; queued jobs are lost.
  ~BackgroundPluginQueue();
  BackgroundPluginQueue(const BackgroundPluginQueue&) = delete;
  BackgroundPluginQueue& operator=(const BackgroundPluginQueue&) = delete;

  // Puts the job on the queue without waiting; false (job dropped) when full, closed, or when
  // the worker could not be started.
  bool try_dispatch(BackgroundJob job);

 private:
  std::shared_ptr<runtime::BoundedChannel<BackgroundJob>> queue_;
  runtime::Task worker_;
  bool started_ = false;  // set at construction, then read-only
};

// The process-wide queue, built (with its worker) on first use.
BackgroundPluginQueue& background_plugin_queue();

// "flagged by plugin:{id}: {reason}" (or "flagged by plugin:{id}" without a reason) appended to
// the thread's notes; nothing for an empty thread id.
void flag_thread_by_plugin(std::string_view thread_id, std::string_view public_id, std::string_view reason);
// Marks the thread halted; nothing for an empty thread id.
void halt_thread_by_plugin(std::string_view thread_id);
std::vector<std::string> plugin_flag_notes(std::string_view thread_id);
bool thread_halted_by_plugin(std::string_view thread_id);

}  // namespace corvane::invocation::plugins
