#pragma once
// A worker catalogue that holds exactly the capability ids it is given, keeps the capabilities
// it was asked to run and answers each run with a fixed text that succeeded (none: it runs nothing), and a
// scope that installs it as the process's catalogue for one test.

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/live_workers.h"

namespace corvane::testing {

class FixedWorkerCatalogue final : public tools::LiveWorkerCatalogue {
 public:
  explicit FixedWorkerCatalogue(std::vector<std::string> ids, std::optional<std::string> answer = std::nullopt)
      : ids_(std::move(ids)), answer_(answer ? std::optional<ActionOutcome>(action_ok(std::move(*answer))) : std::nullopt) {}
  bool holds(std::string_view id) const override { return std::find(ids_.begin(), ids_.end(), id) != ids_.end(); }
  std::optional<ActionOutcome> run_live_worker(const std::filesystem::path&, std::string_view capability,
                                               const json::Value&, std::stop_token) override {
    std::lock_guard lock(mutex_);
    runs_.emplace_back(capability);
    return answer_;
  }

  std::vector<std::string> runs() const {
    std::lock_guard lock(mutex_);
    return runs_;
  }

 private:
  const std::vector<std::string> ids_;
  const std::optional<ActionOutcome> answer_;
  mutable std::mutex mutex_;
  std::vector<std::string> runs_;  // guarded by mutex_
};

class ScopedWorkerCatalogue {
 public:
  explicit ScopedWorkerCatalogue(std::vector<std::string> ids, std::optional<std::string> answer = std::nullopt)
      : installed_(std::make_shared<FixedWorkerCatalogue>(std::move(ids), std::move(answer))),
        previous_(tools::install_live_worker_catalogue(installed_)) {}
  ~ScopedWorkerCatalogue() { tools::install_live_worker_catalogue(previous_); }
  ScopedWorkerCatalogue(const ScopedWorkerCatalogue&) = delete;
  ScopedWorkerCatalogue& operator=(const ScopedWorkerCatalogue&) = delete;

  const FixedWorkerCatalogue& installed() const { return *installed_; }

 private:
  std::shared_ptr<FixedWorkerCatalogue> installed_;
  std::shared_ptr<tools::LiveWorkerCatalogue> previous_;
};

}  // namespace corvane::testing
