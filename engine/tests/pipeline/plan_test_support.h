#pragma once
// Fixtures of the plan tests: a scripted node runner, a temporary base directory with a
// mission ledger in its own missions directory, and readers of what a run left on disk.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/seams.h"
#include "ledger/mission_ledger.h"
#include "pipeline/execution/plan_executor.h"
#include "support/sqlite_cli.h"
#include "support/temp_dir.h"

namespace corvane::pipeline::testing {

// One scripted iteration of a node.
struct ScriptedStep {
  std::string output;
  bool finished = true;
  std::uint64_t tokens = 0;
  // How long the iteration runs; a stop request ends the wait early.
  std::chrono::milliseconds delay{0};
  bool internal_error = false;  // the run was cut short by a model or engine failure
};

// Answers each node's iterations from its script (the last step repeats once the script is
// used up; a node without a script finishes at once with output "done <id>"). Records the
// order of starts and the most nodes that ran at the same time. Safe from any thread.
class ScriptedNodeRunner final : public NodeRunner {
 public:
  explicit ScriptedNodeRunner(std::map<std::string, std::vector<ScriptedStep>> script = {})
      : script_(std::move(script)) {}

  NodeRunResult start(const PlanNode& node, std::uint32_t iteration, const agent::StopSignal& stop) override {
    ScriptedStep step{"done " + node.node_id};
    {
      std::lock_guard lock(mutex_);
      starts_.push_back(node.node_id);
      peak_ = std::max(peak_, ++running_);
      auto script = script_.find(node.node_id);
      if (script != script_.end() && !script->second.empty()) {
        step = script->second[std::min<std::size_t>(iteration, script->second.size()) - 1];
      }
    }
    started_.notify_all();
    const auto until = std::chrono::steady_clock::now() + step.delay;
    agent::StopSignal watch = stop;
    while (!watch.stop_requested() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    {
      std::lock_guard lock(mutex_);
      --running_;
    }
    return NodeRunResult{step.output, {"artifact-" + node.node_id}, step.tokens, step.finished, step.internal_error};
  }

  std::vector<std::string> starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
  }
  int peak() const {
    std::lock_guard lock(mutex_);
    return peak_;
  }
  // Waits until `count` starts happened.
  bool wait_started(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return started_.wait_for(lock, limit, [&] { return starts_.size() >= count; });
  }

 private:
  const std::map<std::string, std::vector<ScriptedStep>> script_;
  mutable std::mutex mutex_;
  std::condition_variable started_;
  std::vector<std::string> starts_;
  int running_ = 0;
  int peak_ = 0;
};

// A temporary base directory and a mission ledger in its own missions directory.
struct PlanFixture {
  corvane::testing::TempDir temp;
  std::filesystem::path base = temp.path() / "home";
  ScopedEnv missions{"CORVANE_MISSIONS_DIR", (temp.path() / "missions").string()};
  std::shared_ptr<ledger::MissionLedger> ledger = ledger::open_mission_ledger().value_or(nullptr);

  PlanContext context(std::string run_id = "turn-1") const { return PlanContext{base, std::move(run_id), ledger}; }

  // The ledger's rows as "sqlite3" prints them, for the columns named.
  std::string ledger_rows(const std::string& columns) const {
    return corvane::testing::sqlite3_cli(temp.path() / "missions" / "ledger.db",
                                         "SELECT " + columns + " FROM iterations ORDER BY row_id");
  }

  // The checkpoint lines of a node.
  std::vector<std::string> checkpoint_lines(const std::string& node_id) const {
    std::vector<std::string> lines;
    const std::string text = corvane::testing::read_text(base / "agents" / node_id / "checkpoints.jsonl");
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(start, text.size()) << "the last line ends without a newline";
    return lines;
  }
};

}  // namespace corvane::pipeline::testing
