/*
 * Drives one loop run from set-up to its end, either repeating one request or working through
 * listed items. An iteration goes to the executor, its outcome joins the record in `run_`, the
 * record is saved, and then the judge may end the run. Shutdown is checked after every service
 * call, before the result is used, so work cut short by it leaves no trace. New sequence numbers
 * continue from the highest one recorded, which is how a resumed run picks up where it stood.
 */
#include "loops/loop_runner.h"

#include <algorithm>
#include <variant>

#include <fmt/format.h>

#include "core/status_line.h"
#include "loops/loop_store.h"

namespace corvane::loops {
namespace {

constexpr std::string_view kLogTarget = "corvane_engine::loops";

// `request` with every "{{item}}" replaced by the item text.
std::string item_request(std::string_view request, std::string_view item) {
  constexpr std::string_view kPlaceholder = "{{item}}";
  std::string out;
  size_t from = 0;
  // The search resumes after the placeholder in `request`, not in the output, so an item whose own
  // text holds "{{item}}" is not expanded again. For "fix {{item}} now" and "a.c", the match is at
  // 4, "fix " and "a.c" are appended, `from` becomes 12 and the tail " now" follows.
  for (size_t at = request.find(kPlaceholder); at != std::string_view::npos;
       at = request.find(kPlaceholder, from)) {
    out.append(request.substr(from, at - from));
    out.append(item);
    from = at + kPlaceholder.size();
  }
  out.append(request.substr(from));
  return out;
}

// One run, driven from set-up to its end. Everything happens on the calling thread; the stop
// signal is the only input that changes underneath.
class RunDriver {
 public:
  RunDriver(LoopRunInputs inputs, const LoopServices& services, std::stop_token shutdown)
      : in_(std::move(inputs)), services_(services), shutdown_(std::move(shutdown)) {}

  LoopRun drive() {
    // A continued record keeps its own id and start time, while thread names are built from
    // `in_.run_id`; the two ids must agree for the threads to match the record.
    run_ = in_.existing ? std::move(*in_.existing) : new_loop_run(in_.def.id, in_.run_id, in_.started_at);
    run_.state = LoopRunState::Running;
    // Saved before the first iteration, so a run interrupted during that iteration already has a
    // "running" record on disk to resume from.
    save();
    if (const auto* items = std::get_if<WorkItemsSource>(&in_.def.source)) {
      work_items(items->enumerator);
    } else {
      repeat();
    }
    // `run_` is a member, so a plain return would copy the whole record.
    return std::move(run_);
  }

 private:
  // The engine is going down: the run ends where it stands, recording and saving nothing more.
  bool shutting_down() const { return shutdown_.stop_requested(); }
  bool stop_raised() const { return in_.stop->get(); }

  void save() {
    if (!in_.store) return;
    if (auto saved = save_loop_run(*in_.store, run_); !saved) {
      log_warn(kLogTarget, fmt::format("loop run {}: could not save its record ({}); the run goes on", run_.run_id,
                                       saved.error()));
    }
  }

  void end(LoopRunState state) {
    run_.state = state;
    save();
  }

  // How a failure ends the run: a stop the user asked for is not a failure.
  LoopRunState failure_state() const { return stop_raised() ? LoopRunState::Stopped : LoopRunState::Failed; }

  // The highest number, not the count of entries: entries numbered 1, 2 and 5 give 5, so the next
  // is 6. An empty record gives 0, which makes the first iteration 1.
  std::uint32_t highest_seq() const {
    std::uint32_t highest = 0;
    for (const auto& iteration : run_.iterations) highest = std::max(highest, iteration.seq);
    return highest;
  }

  std::string numbered_thread(std::uint64_t seq) const { return fmt::format("{}_it{}", in_.run_id, seq); }

  // Only changes the record in memory; the caller saves. The outcome is copied from, not moved,
  // because the judge still needs its reply afterwards.
  void append_outcome(std::uint32_t seq, std::string thread, const IterationOutcome& outcome) {
    run_.iterations.push_back(
        LoopIteration{seq, std::move(thread), {outcome.score, outcome.path}, outcome.terminal, outcome.reply,
                      outcome.awaited_approvals});
  }

  void append_failure(std::uint32_t seq, std::string thread, std::string_view failure) {
    run_.iterations.push_back(
        LoopIteration{seq, std::move(thread), {0, "error"}, fmt::format("error: {}", failure), ""});
  }

  // True when the definition's condition is "conditionMet" and the judge finds it met.
  bool condition_met(const std::string& reply) {
    // Any other condition leaves `met` null, and the judge is not called at all.
    const auto* met = std::get_if<ConditionMet>(&in_.def.termination.condition);
    return met && services_.judge.judge(met->text, reply, shutdown_);
  }

  void repeat() {
    const std::uint64_t last = in_.def.termination.max_iterations;
    const bool single_thread = in_.def.thread_policy == ThreadPolicy::SingleThread;
    // The counter is 64 bits wide because a 32-bit one would wrap to 0 at a bound of 4294967295
    // and never pass it. With 3 iterations recorded and a bound of 5, a resumed run makes 4 and 5;
    // at or past the bound it makes none and ends "done".
    for (std::uint64_t seq = std::uint64_t{highest_seq()} + 1; seq <= last; ++seq) {
      if (shutting_down()) return;
      if (stop_raised()) return end(LoopRunState::Stopped);
      std::string thread = single_thread ? in_.run_id : numbered_thread(seq);
      auto outcome = services_.executor.run_iteration(in_.def.request, thread, shutdown_);
      // Must come before the outcome is looked at: an iteration that failed because of the
      // shutdown would otherwise be recorded as a failure and end the run. Unrecorded, its number
      // is used again on resume.
      if (shutting_down()) return;
      const auto n = static_cast<std::uint32_t>(seq);
      if (!outcome) {
        append_failure(n, std::move(thread), outcome.error());
        // One failure ends a repeating run, unlike a work-item run. `end` does the save, so the
        // entry and the final state reach the disk together.
        return end(failure_state());
      }
      append_outcome(n, std::move(thread), *outcome);
      // Saved before judging, which may take time, so a shutdown during the judgement does not
      // lose the finished iteration.
      save();
      const bool met = condition_met(outcome->reply);
      if (shutting_down()) return;
      if (met) return end(LoopRunState::Done);
    }
    end(LoopRunState::Done);
  }

  // The listed items not yet recorded "done", in order, duplicates kept.
  std::vector<std::string> pending(std::vector<std::string> listed) const {
    // Items recorded "failed" stay in the list and are tried again: with a "done" and b "failed",
    // the listing a, b, c leaves b and c.
    std::erase_if(listed, [&](const std::string& key) {
      return std::any_of(run_.items.begin(), run_.items.end(),
                         [&](const LoopItem& item) { return item.key == key && item.state == "done"; });
    });
    return listed;
  }

  void work_items(const WorkItemEnumerator& enumerator) {
    std::uint32_t counter = highest_seq();
    const bool until_all_done = std::holds_alternative<AllItemsDone>(in_.def.termination.condition);
    while (true) {
      if (shutting_down()) return;
      if (stop_raised()) return end(LoopRunState::Stopped);
      auto listed = services_.items.enumerate_items(enumerator, shutdown_);
      if (shutting_down()) return;
      if (!listed) {
        // A failed listing takes a sequence number and an entry of its own, marked by the path
        // "enumerate", so the record shows why the run ended.
        ++counter;
        run_.iterations.push_back(LoopIteration{counter, numbered_thread(counter), {0, "enumerate"},
                                                fmt::format("enumeration failed: {}", listed.error()), ""});
        return end(failure_state());
      }
      auto items = pending(std::move(*listed));
      if (items.empty()) return end(LoopRunState::Done);
      for (const auto& item : items) {
        if (shutting_down()) return;
        if (stop_raised()) return end(LoopRunState::Stopped);
        // Counts every entry, including failed ones and those from before a resume. This is also
        // what ends an all-items-done loop whose item keeps failing, since that item is pending in
        // each new listing.
        if (run_.iterations.size() >= in_.def.termination.max_iterations) return end(LoopRunState::Done);
        const std::uint32_t seq = ++counter;
        std::string thread = numbered_thread(seq);
        auto outcome = services_.executor.run_iteration(item_request(in_.def.request, item), thread, shutdown_);
        if (shutting_down()) return;
        if (!outcome) {
          append_failure(seq, std::move(thread), outcome.error());
          // The iteration and its item are both updated before the one save, so the file never
          // shows one without the other. The run then moves on to the next item.
          record_loop_item(run_, item, "failed", seq);
          save();
          continue;
        }
        append_outcome(seq, std::move(thread), *outcome);
        record_loop_item(run_, item, "done", seq);
        save();
        const bool met = condition_met(outcome->reply);
        if (shutting_down()) return;
        if (met) return end(LoopRunState::Done);
      }
      // With the all-items-done condition the source is listed afresh, which retries failures and
      // picks up new items; any other condition gets a single pass.
      if (!until_all_done) return end(LoopRunState::Done);
    }
  }

  LoopRunInputs in_;
  const LoopServices& services_;
  const std::stop_token shutdown_;
  LoopRun run_;
};

}  // namespace

LoopRun drive_loop_run(LoopRunInputs inputs, const LoopServices& services, std::stop_token shutdown) {
  return RunDriver(std::move(inputs), services, std::move(shutdown)).drive();
}

}  // namespace corvane::loops
