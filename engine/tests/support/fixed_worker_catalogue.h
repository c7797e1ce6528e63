#pragma once
// A worker catalogue that holds exactly the capability ids it is given and runs nothing, and a
// scope that installs it as the process's catalogue for one test.

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/live_workers.h"

namespace corvane::testing {

class FixedWorkerCatalogue final : public tools::LiveWorkerCatalogue {
 public:
  explicit FixedWorkerCatalogue(std::vector<std::string> ids) : ids_(std::move(ids)) {}
  bool holds(std::string_view id) const override { return std::find(ids_.begin(), ids_.end(), id) != ids_.end(); }
  std::optional<ActionOutcome> run_live_worker(const std::filesystem::path&, std::string_view, const json::Value&,
                                               std::stop_token) override {
    return std::nullopt;
  }

 private:
  std::vector<std::string> ids_;
};

class ScopedWorkerCatalogue {
 public:
  explicit ScopedWorkerCatalogue(std::vector<std::string> ids)
      : previous_(tools::install_live_worker_catalogue(std::make_shared<FixedWorkerCatalogue>(std::move(ids)))) {}
  ~ScopedWorkerCatalogue() { tools::install_live_worker_catalogue(previous_); }
  ScopedWorkerCatalogue(const ScopedWorkerCatalogue&) = delete;
  ScopedWorkerCatalogue& operator=(const ScopedWorkerCatalogue&) = delete;

 private:
  std::shared_ptr<tools::LiveWorkerCatalogue> previous_;
};

}  // namespace corvane::testing
