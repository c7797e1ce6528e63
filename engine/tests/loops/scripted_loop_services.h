#pragma once
// Scripted stand-ins for a loop run's three services. Each keeps what it was asked, in call
// order, and answers from its script; a script may act during a call (raise the stop signal,
// request a shutdown, look at the run file). Each serves one runner at a time; read what it
// kept once that run has ended.

#include <atomic>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "loops/loop_manager.h"
#include "loops/loop_runner.h"

namespace corvane::loops::testing {

using IterationResult = tl::expected<IterationOutcome, std::string>;

inline IterationOutcome reply(std::string text, std::string path = "served", float score = 0) {
  return IterationOutcome{std::move(text), std::move(path), score, "done"};
}

inline IterationResult failure(std::string text) { return tl::unexpected(std::move(text)); }

class ScriptedExecutor final : public LoopIterationExecutor {
 public:
  struct Call {
    std::string request;
    std::string thread_id;
  };
  // Answers each call; `calls` already holds the current one.
  using Script = std::function<IterationResult(const Call& call, std::size_t index)>;

  explicit ScriptedExecutor(Script script = {}) : script_(std::move(script)) {}

  IterationResult run_iteration(const std::string& request, const std::string& thread_id, std::stop_token) override {
    calls.push_back({request, thread_id});
    const std::size_t index = calls.size() - 1;
    if (script_) return script_(Call{request, thread_id}, index);
    return reply("reply " + std::to_string(index + 1));
  }

  std::vector<std::string> threads() const {
    std::vector<std::string> out;
    for (const auto& call : calls) out.push_back(call.thread_id);
    return out;
  }

  std::vector<Call> calls;

 private:
  Script script_;
};

// Answers with the scripted verdicts in order, then false.
class ScriptedJudge final : public ConditionJudge {
 public:
  explicit ScriptedJudge(std::vector<bool> verdicts = {}) : verdicts_(verdicts.begin(), verdicts.end()) {}

  bool judge(std::string_view condition, std::string_view reply, std::stop_token) override {
    asked.emplace_back(std::string(condition), std::string(reply));
    if (verdicts_.empty()) return false;
    bool next = verdicts_.front();
    verdicts_.pop_front();
    return next;
  }

  std::vector<std::pair<std::string, std::string>> asked;

 private:
  std::deque<bool> verdicts_;
};

// Answers each listing with the next scripted result; the last one repeats.
class ScriptedItems final : public WorkItemSource {
 public:
  using Listing = tl::expected<std::vector<std::string>, std::string>;
  explicit ScriptedItems(std::vector<Listing> listings = {Listing{}}) : listings_(std::move(listings)) {}

  Listing enumerate_items(const WorkItemEnumerator&, std::stop_token) override {
    const std::size_t index = std::min(listed, listings_.size() - 1);
    ++listed;
    return listings_[index];
  }

  std::size_t listed = 0;

 private:
  std::vector<Listing> listings_;
};

// Executors for runs the manager spawns: each iteration answers at once, or (blocking) waits
// until the run's stop signal is up and then fails as a cancelled turn does.
class ScriptedExecutorFactory final : public LoopExecutorFactory {
 public:
  explicit ScriptedExecutorFactory(bool blocking) : blocking_(blocking) {}

  class Executor final : public LoopIterationExecutor {
   public:
    Executor(std::shared_ptr<LoopStopSignal> stop, bool blocking, std::atomic<int>& started)
        : stop_(std::move(stop)), blocking_(blocking), started_(started) {}
    tl::expected<IterationOutcome, std::string> run_iteration(const std::string&, const std::string& thread_id,
                                                              std::stop_token shutdown) override {
      ++started_;
      if (!blocking_) return IterationOutcome{"reply on " + thread_id, "served", 0, "done"};
      std::stop_callback on_shutdown(shutdown, [this] { stop_->set(true); });
      stop_->wait_until_value([](bool stop) { return stop; });
      return tl::unexpected(std::string("the turn was cancelled"));
    }

   private:
    std::shared_ptr<LoopStopSignal> stop_;
    bool blocking_;
    std::atomic<int>& started_;
  };

  std::unique_ptr<LoopIterationExecutor> executor_for(std::shared_ptr<LoopStopSignal> stop) override {
    return std::make_unique<Executor>(std::move(stop), blocking_, started);
  }

  std::atomic<int> started{0};  // iterations begun, over every run

 private:
  bool blocking_;
};

}  // namespace corvane::loops::testing
