// File tools change files through their folder opened beneath the working directory, so a
// folder swapped for a link between the path check and the change cannot lead a write or a
// delete out of it.
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/seams.h"
#include "support/temp_workspace.h"
#include "tools/daemon_side/tool_table.h"

namespace corvane::tools::daemon_side {
namespace {

// Swaps the folder "sub" for a link to the outside folder and back, as fast as it can; the
// exchange is atomic, so "sub" is always there, as the folder or as the link.
class FolderSwapper {
 public:
  explicit FolderSwapper(const testing::TempWorkspace& ws) : sub_(ws.root() / "sub"), link_(ws.root() / "sub.link") {
    std::filesystem::create_directory_symlink(ws.outside(), link_);
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        if (::renameat2(AT_FDCWD, sub_.c_str(), AT_FDCWD, link_.c_str(), RENAME_EXCHANGE) == 0) ++swaps_;
      }
    });
  }
  ~FolderSwapper() {
    stop_.store(true);
    thread_.join();
  }
  std::uint64_t swaps() const { return swaps_.load(); }

 private:
  std::filesystem::path sub_, link_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> swaps_{0};
  std::thread thread_;
};

TEST(WorkspaceFileRaceTest, AFolderSwappedForALinkNeverLetsAByteOut) {
  // Every write is flushed to disk; in memory the ten thousand tries take seconds, not minutes.
  std::optional<ScopedEnv> in_memory;
  if (std::filesystem::is_directory("/dev/shm")) in_memory.emplace("TMPDIR", "/dev/shm");
  testing::TempWorkspace ws;
  ws.dir("sub");
  testing::write_text(ws.outside() / "victim.txt", "keep me");
  const auto write = json::Value::parse(R"({"path":"sub/victim.txt","content":"overwritten"})");
  const auto edit = json::Value::parse(R"({"path":"sub/victim.txt","search":"overwritten","replace":"edited"})");
  const auto remove = json::Value::parse(R"({"path":"sub/victim.txt"})");
  {
    FolderSwapper swapper(ws);
    for (int attempt = 0; attempt < 10000; ++attempt) {
      switch (attempt % 3) {
        case 0: dispatch_daemon_tool(ws.path(), "write_file", write); break;
        case 1: dispatch_daemon_tool(ws.path(), "edit_file", edit); break;
        default: dispatch_daemon_tool(ws.path(), "delete_file", remove); break;
      }
    }
    EXPECT_GT(swapper.swaps(), 10000u) << "the folder was swapped while the tools ran";
  }
  EXPECT_EQ(testing::read_text(ws.outside() / "victim.txt"), "keep me");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(ws.outside())) ++entries;
  EXPECT_EQ(entries, 1u) << "a temporary file or a new file reached the outside folder";
}

}  // namespace
}  // namespace corvane::tools::daemon_side
