#include "loops/loop_manager.h"

#include <chrono>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "core/seams.h"
#include "core/unicode_text.h"
#include "loops/reviewer_judge.h"
#include "loops/work_item_source.h"
#include "core/process_slot.h"

namespace corvane::loops {
namespace {

using Selection = std::set<std::string, std::less<>>;

// Empty: no selection, every loop may run.
ProcessSlot<const Selection>& selection_slot() {
  static ProcessSlot<const Selection> slot;
  return slot;
}

// Milliseconds since the Unix epoch; 0 when the clock reads earlier.
std::int64_t wall_millis() {
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(wall_now().time_since_epoch()).count();
  return since < 0 ? 0 : static_cast<std::int64_t>(since);
}

bool has_run_file(const LoopStore& store, const std::string& run_id) {
  std::error_code error;
  return std::filesystem::exists(loop_run_path(store, run_id), error);
}

// One run's services and inputs, owned by its runner task.
struct RunnerJob {
  std::unique_ptr<LoopIterationExecutor> executor;
  std::unique_ptr<ConditionJudge> judge;
  GatewayWorkItemSource items;
  LoopRunInputs inputs;

  void operator()(std::stop_token shutdown) {
    const LoopServices services{*executor, *judge, items};
    (void)drive_loop_run(std::move(inputs), services, std::move(shutdown));
  }
};

}  // namespace

void install_loop_selection(const std::vector<std::string>& loop_ids) {
  auto selection = std::make_shared<Selection>();
  for (const auto& id : loop_ids) {
    if (!trim_unicode(id).empty()) selection->insert(id);
  }
  selection_slot().install(selection->empty() ? nullptr : std::shared_ptr<const Selection>(std::move(selection)));
}

bool is_loop_selected(std::string_view loop_id) {
  auto selection = selection_slot().get();
  return !selection || selection->contains(loop_id);
}

LoopRunTable::~LoopRunTable() { stop_runners(); }

std::shared_ptr<LoopStopSignal> LoopRunTable::insert(const std::string& run_id) {
  auto signal = std::make_shared<LoopStopSignal>(false);
  std::lock_guard lock(mutex_);
  runs_.insert_or_assign(run_id, signal);
  return signal;
}

std::shared_ptr<LoopStopSignal> LoopRunTable::insert_new(const std::string& run_id) {
  auto signal = std::make_shared<LoopStopSignal>(false);
  std::lock_guard lock(mutex_);
  return runs_.try_emplace(run_id, signal).second ? signal : nullptr;
}

std::shared_ptr<LoopStopSignal> LoopRunTable::remove(std::string_view run_id) {
  std::lock_guard lock(mutex_);
  auto found = runs_.find(run_id);
  if (found == runs_.end()) return nullptr;
  auto signal = std::move(found->second);
  runs_.erase(found);
  return signal;
}

bool LoopRunTable::contains(std::string_view run_id) const {
  std::lock_guard lock(mutex_);
  return runs_.find(run_id) != runs_.end();
}

void LoopRunTable::keep_task(runtime::Task task) {
  std::vector<runtime::Task> finished;  // joined outside the lock, when this returns
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      std::erase_if(tasks_, [&](runtime::Task& kept) {
        if (!kept.is_finished()) return false;
        finished.push_back(std::move(kept));
        return true;
      });
      tasks_.push_back(std::move(task));
      return;
    }
  }
  task.request_stop();
}

void LoopRunTable::request_stop_runners() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  for (auto& task : tasks_) task.request_stop();
}

void LoopRunTable::stop_runners() {
  std::vector<runtime::Task> tasks;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    tasks.swap(tasks_);
  }
  for (auto& task : tasks) task.request_stop();
  // Destroying each task joins it.
}

void spawn_loop_runner(const LoopRunners& runners, LoopRunTable& table, LoopRunInputs inputs) {
  const std::string name = fmt::format("loop {}", inputs.run_id);
  std::unique_ptr<ConditionJudge> judge;
  if (runners.reviewer) {
    judge = std::make_unique<ReviewerJudge>(runners.reviewer);
  } else {
    judge = std::make_unique<NeverMetJudge>();
  }
  RunnerJob job{runners.executors->executor_for(inputs.stop), std::move(judge),
                GatewayWorkItemSource(runners.gateway), std::move(inputs)};
  table.keep_task(runtime::spawn(name, runtime::TaskContext{}, std::move(job)));
}

LoopStartReply start_loop_run(const LoopRunners& runners, const LoopStore& store, LoopRunTable& table,
                              std::string_view loop_id) {
  if (!is_loop_selected(loop_id)) {
    return {{}, false,
            fmt::format("loop: '{}' is not selected by the served configuration — add it to the config's Loops "
                        "selection and republish",
                        loop_id)};
  }
  auto def = load_loop_def(store, loop_id);
  if (!def) return {{}, false, fmt::format("loop: {}", def.error())};
  if (!runners.executors) {
    return {{}, false, fmt::format("loop: '{}' cannot start — this engine has no turn driver to run its iterations",
                                   loop_id)};
  }
  const std::string stem = sanitize_loop_file_stem(loop_id);
  std::int64_t started_at = wall_millis();
  std::string run_id;
  std::shared_ptr<LoopStopSignal> signal;
  for (;; ++started_at) {
    run_id = fmt::format("run_{}_{}", stem, started_at);
    if (has_run_file(store, run_id)) continue;
    if ((signal = table.insert_new(run_id))) break;
  }
  try {
    spawn_loop_runner(runners, table, LoopRunInputs{std::nullopt, std::move(*def), run_id, started_at, signal, store});
  } catch (const std::system_error& error) {
    table.remove(run_id);
    return {{}, false, fmt::format("loop: '{}' cannot start — no thread for its runner ({})", loop_id, error.what())};
  }
  return {run_id, true, fmt::format("loop: started run {} of '{}'", run_id, loop_id)};
}

std::size_t resume_interrupted_loop_runs(const LoopRunners& runners, const LoopStore& store, LoopRunTable& table) {
  std::size_t resumed = 0;
  for (auto& run : running_loop_runs(store)) {
    if (!runners.executors) break;  // nothing can run here: every record stays "running"
    auto def = load_loop_def(store, run.loop_id);
    if (!def) {
      run.state = LoopRunState::Stopped;
      (void)save_loop_run(store, run);
      continue;
    }
    const std::string run_id = run.run_id;
    const std::int64_t started_at = run.started_at;
    auto signal = table.insert(run_id);
    try {
      spawn_loop_runner(runners, table,
                        LoopRunInputs{std::move(run), std::move(*def), run_id, started_at, signal, store});
    } catch (const std::system_error&) {
      table.remove(run_id);
      continue;  // the record stays "running" for the next boot
    }
    ++resumed;
  }
  return resumed;
}

LoopStopReply stop_running_loop(LoopRunTable& table, std::string_view run_id) {
  auto signal = table.remove(run_id);
  if (!signal) return {false, fmt::format("loop: no in-flight run '{}' on this engine", run_id)};
  signal->set(true);
  return {true, fmt::format("loop: stopping run {}", run_id)};
}

}  // namespace corvane::loops
