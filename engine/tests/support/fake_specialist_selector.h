#pragma once
// A specialist selector for tests: answers the selection it was given, remembers every
// request and query vector it was asked with, and says whether its catalogue is built.
// Safe from any thread.

#include <mutex>
#include <span>
#include <vector>

#include "invocation/targets/specialist_selector.h"

namespace corvane::testing {

class FakeSpecialistSelector final : public invocation::targets::SpecialistSelector {
 public:
  FakeSpecialistSelector(invocation::targets::Selection answer, bool built) : answer_(std::move(answer)), built_(built) {}

  bool catalogue_built() const override { return built_; }
  invocation::targets::Selection select_specialist(const invocation::targets::SubAgentRequest& request,
                                                   std::span<const float> query_vector,
                                                   const invocation::targets::MinimumScores&) const override {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    vectors_.emplace_back(query_vector.begin(), query_vector.end());
    return answer_;
  }

  std::vector<invocation::targets::SubAgentRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<std::vector<float>> vectors() const {
    std::lock_guard lock(mutex_);
    return vectors_;
  }

 private:
  invocation::targets::Selection answer_;
  bool built_;
  mutable std::mutex mutex_;
  mutable std::vector<invocation::targets::SubAgentRequest> requests_;  // guarded by mutex_
  mutable std::vector<std::vector<float>> vectors_;                     // guarded by mutex_
};

}  // namespace corvane::testing
