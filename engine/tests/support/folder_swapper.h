#pragma once
// A thread that keeps exchanging a folder with a link beside it that leads elsewhere, for tests
// of writers that must never follow a link swapped in after their check.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <thread>

namespace corvane::testing {

class FolderSwapper {
 public:
  // Starts exchanging `folder` with a link to `outside`, again and again until stopped.
  FolderSwapper(const std::filesystem::path& folder, const std::filesystem::path& outside);
  ~FolderSwapper();
  FolderSwapper(const FolderSwapper&) = delete;
  FolderSwapper& operator=(const FolderSwapper&) = delete;

  // Returns once the first exchange is made.
  void wait_for_first_swap() const;
  // Stops swapping, with the real folder back in its place.
  void stop();

 private:
  std::filesystem::path folder_;
  std::filesystem::path link_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> swaps_{0};
  std::thread thread_;
};

}  // namespace corvane::testing
