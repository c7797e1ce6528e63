#pragma once
// A turn's frame sink for tests that keeps the approval prompts and notices it is shown and
// lets a test wait for the n-th prompt. Other events and frames are dropped. Safe from any
// thread.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "link/frame_sink.h"

namespace corvane::testing {

class PromptRecorder final : public link::FrameSink {
 public:
  void send_event(link::TurnEvent event) override {
    std::lock_guard lock(mutex_);
    if (auto* request = std::get_if<link::TurnEvent::ApprovalRequest>(&event.value)) {
      prompts_.push_back(*request);
      changed_.notify_all();
    }
    if (auto* notice = std::get_if<link::TurnEvent::Notice>(&event.value)) notices_.push_back(*notice);
  }
  void send_frame(link::FrameRecord) override {}

  // The n-th prompt, counting from 1; a test failure (and an empty prompt) when none comes,
  // so a question that is never asked fails the test instead of hanging it.
  link::TurnEvent::ApprovalRequest wait_for_prompt(std::size_t number) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(30), [&] { return prompts_.size() >= number; })) {
      ADD_FAILURE() << "approval prompt " << number << " was never shown";
      return {};
    }
    return prompts_[number - 1];
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return prompts_.size();
  }
  std::vector<std::pair<std::string, std::string>> notices() {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& notice : notices_) out.emplace_back(notice.kind, notice.message);
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<link::TurnEvent::ApprovalRequest> prompts_;
  std::vector<link::TurnEvent::Notice> notices_;
};

}  // namespace corvane::testing
