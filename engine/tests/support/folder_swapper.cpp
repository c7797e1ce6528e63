/*
 * Swaps a folder and a symbolic link in a tight loop on its own thread, counting successful swaps
 * for the waiting test.
 */
#include "support/folder_swapper.h"

#include <fcntl.h>
#include <stdio.h>

namespace corvane::testing {

FolderSwapper::FolderSwapper(const std::filesystem::path& folder, const std::filesystem::path& outside)
    : folder_(folder), link_(folder.string() + ".swap") {
  std::filesystem::create_directory_symlink(outside, link_);
  thread_ = std::thread([this] {
    while (!stop_) {
      if (::renameat2(AT_FDCWD, folder_.c_str(), AT_FDCWD, link_.c_str(), RENAME_EXCHANGE) == 0) ++swaps_;
    }
  });
}

FolderSwapper::~FolderSwapper() { stop(); }

void FolderSwapper::wait_for_first_swap() const {
  while (swaps_ == 0) std::this_thread::yield();
}

void FolderSwapper::stop() {
  if (!thread_.joinable()) return;
  stop_ = true;
  thread_.join();
  // An odd number of swaps, say 3, leaves the link at `folder_`, so one more exchange restores the
  // folder. Joining first keeps the thread from undoing it.
  if (std::filesystem::is_symlink(folder_)) {
    ::renameat2(AT_FDCWD, folder_.c_str(), AT_FDCWD, link_.c_str(), RENAME_EXCHANGE);
  }
}

}  // namespace corvane::testing
