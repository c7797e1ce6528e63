// Writers of state folders while another thread keeps swapping the folders above them for a
// link that leads out of the home: every write (and every clean-up) goes through the folder
// opened once it was checked, so nothing outside is added or removed, however the swaps fall
// between the check and the write.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/seams.h"
#include "memory/memory_document.h"
#include "model/catalog/warmup_ledger.h"
#include "published_config/state/advance.h"
#include "published_config/state/bundle.h"
#include "published_config/state/fork.h"
#include "published_config/state/lineage.h"
#include "published_config/state/state_claim.h"
#include "published_config/state/state_key.h"
#include "skills/candidate_ledger.h"
#include "support/folder_swapper.h"
#include "support/temp_dir.h"

namespace corvane::published_config::state {
namespace {
namespace fs = std::filesystem;

// Everything below `dir`, in order.
std::vector<std::string> entries_below(const fs::path& dir) {
  std::vector<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) entries.push_back(entry.path().string());
  std::sort(entries.begin(), entries.end());
  return entries;
}

TEST(StateFolderRace, NoWriteLandsOutsideTheHomeWhileAFolderIsSwappedForALink) {
  constexpr int kWrites = 1000;
  struct Row {
    const char* name;
    std::function<void(int)> write;  // the i-th write
  };
  const ConfigStateKey key = config_state_key("cfg", "1");
  ConfigStateRegistry registry;
  const std::vector<Row> rows = {
      {"the current version", [&](int) { (void)advance_config_state(key, "t", registry); }},
      {"a lineage", [&](int) { (void)write_config_state_lineage(Lineage{"cfg@0", "t"}, key); }},
      {"the folder's claim",
       [&](int i) { (void)claim_config_state_folder("cfg" + std::to_string(i)); }},
      {"a fork", [&](int i) { (void)fork_config_state(key, config_state_key("cfg", std::to_string(i + 2)), {}); }},
      {"the warm-up ledger", [&](int) { (void)model::save_warmup_ledger(model::WarmupLedger{}, key); }},
      {"the candidate ledger", [&](int) { (void)skills::save_candidate_ledger(skills::CandidateLedger{}, key); }},
      {"a memory file",
       [&](int) {
         (void)memory::save_memory_text(config_state_dir("cfg", "1") / "memory" / "memory_v2" / "patterns.json", "[]",
                                        platform::TemporaryName::AfterName);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    corvane::testing::TempDir temp;
    const fs::path home = temp / "home";
    const fs::path outside = temp / "outside";
    ScopedEnv home_env("CORVANE_HOME", home.string());
    ScopedEnv state_env("CORVANE_CONFIG_STATE_DIR", std::nullopt);
    // The same folders on both sides, so a write that follows the link finds its folder there.
    for (const fs::path& side : {home / "config-state", outside}) {
      for (const char* folder : {"cfg/1/memory/memory_v2", "cfg/1/adaptation"}) fs::create_directories(side / folder);
      for (int i = 0; i < kWrites; ++i) fs::create_directories(side / ("cfg" + std::to_string(i)));
    }
    // What a fork cleans up in its own state root, outside: never removed through the link.
    corvane::testing::write_text(outside / "cfg" / ".fork-tmp-left" / "file", "theirs");
    fs::last_write_time(outside / "cfg" / ".fork-tmp-left", fs::file_time_type::clock::now() - std::chrono::hours(1));
    const std::vector<std::string> outside_before = entries_below(outside);
    ASSERT_EQ(config_state_base(), home / "config-state");
    corvane::testing::write_text(config_state_dir("cfg", "1") / "lineage.json", "{}");
    corvane::testing::write_text(config_state_root("cfg") / ".current", "1");
    corvane::testing::FolderSwapper swapper(home / "config-state", outside);
    swapper.wait_for_first_swap();
    for (int i = 0; i < kWrites; ++i) row.write(i);
    swapper.stop();
    EXPECT_EQ(entries_below(outside), outside_before);
  }
}

}  // namespace
}  // namespace corvane::published_config::state
