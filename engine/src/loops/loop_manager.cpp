#include "loops/loop_manager.h"

#include <set>

#include <fmt/format.h>

#include "core/unicode_text.h"
#include "runtime/process_slot.h"

namespace corvane::loops {
namespace {

using Selection = std::set<std::string, std::less<>>;

// Empty: no selection, every loop may run.
runtime::ProcessSlot<const Selection>& selection_slot() {
  static runtime::ProcessSlot<const Selection> slot;
  return slot;
}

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

std::shared_ptr<LoopStopSignal> LoopRunTable::insert(const std::string& run_id) {
  auto signal = std::make_shared<LoopStopSignal>(false);
  std::lock_guard lock(mutex_);
  runs_.insert_or_assign(run_id, signal);
  return signal;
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

LoopStartReply start_loop_run(const LoopStore& store, LoopRunTable& table, std::string_view loop_id) {
  (void)table;  // a started run registers its stop signal here once runs can be driven
  if (!is_loop_selected(loop_id)) {
    return {{}, false,
            fmt::format("loop: '{}' is not selected by the served configuration — add it to the config's Loops "
                        "selection and republish",
                        loop_id)};
  }
  if (auto def = load_loop_def(store, loop_id); !def) return {{}, false, fmt::format("loop: {}", def.error())};
  return {{}, false,
          fmt::format("loop: '{}' cannot start — this engine has no loop runner yet, so loops cannot run here",
                      loop_id)};
}

LoopStopReply stop_running_loop(LoopRunTable& table, std::string_view run_id) {
  auto signal = table.remove(run_id);
  if (!signal) return {false, fmt::format("loop: no in-flight run '{}' on this engine", run_id)};
  signal->set(true);
  return {true, fmt::format("loop: stopping run {}", run_id)};
}

}  // namespace corvane::loops
