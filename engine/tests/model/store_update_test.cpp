/*
 * Exercises a store index that several writers change at once. A change runs as a callback inside
 * update_store_index, which loads the index, hands it over and saves it if the callback returns
 * true. Each test points CORVANE_MODELS_DIR at a temporary directory, so index.json and index.lock
 * there are the state that threads, or a parent and its forked child, share. A missing entry or a
 * tick that is too low would mean that some load and save were not covered by one lock.
 */
#include "model/store/store_update.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/seams.h"
#include "support/temp_dir.h"

namespace corvane::model {
namespace {

namespace fs = std::filesystem;

constexpr int kRecordsPerWriter = 40;

// Records one entry per call, each in its own locked load-change-save, as independent
// writers (a warm-up, a daemon) do; the tick is bumped too, as a use would.
bool record_entries(const std::string& prefix) {
  for (int i = 0; i < kRecordsPerWriter; ++i) {
    // The tick is read inside the callback, after the load, so the entry's last use is one above
    // the stored tick and equals it after the increment. Reading it outside would let two writers
    // use the same number.
    auto saved = update_store_index([&](StoreIndex& index) {
      index.entries.push_back(StoreEntry{prefix + std::to_string(i), prefix + ".gguf", 1, false, index.tick + 1});
      ++index.tick;
      return true;
    });
    // Two outcomes count as failure: an error, and a call that went through but saved nothing.
    if (!saved || !*saved) return false;
  }
  return true;
}

// A set, so that an entry recorded twice cannot make up for one that was lost.
std::set<std::string> indexed_keys() {
  std::set<std::string> keys;
  for (const auto& entry : load_store_index().entries) keys.insert(entry.key);
  return keys;
}

TEST(StoreUpdateTest, SavesOnlyWhenTheChangeReportsOne) {
  testing::TempDir dir;
  const fs::path models = dir / "models";
  ScopedEnv env("CORVANE_MODELS_DIR", models.string());
  struct Case {
    bool report;
    bool saved;
    std::uint64_t tick_after;
  };
  // The order counts: the refusing case runs while no index exists, so its tick of 7 must vanish,
  // leaving no file and a loaded tick of 0. The second case then saves 7.
  for (const Case& c : {Case{false, false, 0}, Case{true, true, 7}}) {
    SCOPED_TRACE(c.report);
    auto result = update_store_index([&](StoreIndex& index) {
      index.tick = 7;
      return c.report;
    });
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(*result, c.saved);
    EXPECT_EQ(fs::exists(models / "index.json"), c.saved);
    EXPECT_EQ(load_store_index().tick, c.tick_after);
  }
  EXPECT_TRUE(fs::exists(models / "index.lock"));
}

// The process remembers the index it last read or saved, but a load always answers with what
// the file holds: after a save whose text went out repaired, and after another writer
// rewrote the file in place at the same size.
TEST(StoreUpdateTest, LoadsAnswerWithWhatTheFileHolds) {
  testing::TempDir dir;
  const fs::path models = dir / "models";
  ScopedEnv env("CORVANE_MODELS_DIR", models.string());
  auto saved = update_store_index([](StoreIndex& index) {
    // The byte 0xFF cannot occur in UTF-8, so the file gets U+FFFD in its place. The load below
    // must return that repaired key, not the one still known from the save.
    index.entries.push_back(StoreEntry{"bad-\xff", "bad.gguf", 1, false, 1});
    index.tick = 1;
    return true;
  });
  ASSERT_TRUE(saved && *saved);
  ASSERT_EQ(load_store_index().entries.at(0).key, "bad-\uFFFD");

  std::string text = testing::read_text(models / "index.json");
  const std::size_t tick = text.find("\"tick\": 1");
  ASSERT_NE(tick, std::string::npos);
  // The digit stands 8 characters into the match, after the quoted name, the colon and the space.
  // Swapping 1 for 2 keeps the file size, so a size check alone would miss the change.
  text[tick + 8] = '2';
  testing::write_text(models / "index.json", text);
  EXPECT_EQ(load_store_index().tick, 2u);

  // Must start from the rewritten file: the entry takes tick 2 as its last use. An index
  // remembered from the first save would give 1 and write that back.
  saved = update_store_index([](StoreIndex& index) {
    index.entries.push_back(StoreEntry{"second", "second.gguf", 1, false, index.tick});
    return true;
  });
  ASSERT_TRUE(saved && *saved);
  const StoreIndex after = load_store_index();
  EXPECT_EQ(after.tick, 2u);
  ASSERT_EQ(after.entries.size(), 2u);
  EXPECT_EQ(after.entries[1].last_used, 2u);
}

TEST(StoreUpdateTest, AnUnusableLockChangesNothing) {
  testing::TempDir dir;
  const fs::path models = dir / "models";
  ScopedEnv env("CORVANE_MODELS_DIR", models.string());
  fs::create_directories(models);
  testing::write_text(dir / "elsewhere", "");
  fs::create_symlink(dir / "elsewhere", models / "index.lock");
  bool ran = false;
  // The assignment also returns true, so a callback that ran would ask for a save and show up
  // twice, in the flag and as index.json.
  auto result = update_store_index([&](StoreIndex&) { return ran = true; });
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().display().find("lock " + (models / "index.lock").string()), std::string::npos);
  EXPECT_FALSE(ran);
  EXPECT_FALSE(fs::exists(models / "index.json"));
}

TEST(StoreUpdateTest, ThreadsRecordingAtOnceAllSurvive) {
  testing::TempDir dir;
  ScopedEnv env("CORVANE_MODELS_DIR", (dir / "models").string());
  std::vector<std::thread> writers;
  // Plain chars, because each thread writes its own element; std::vector<bool> packs its elements
  // into shared bytes, and such writes would race.
  std::vector<char> ok(4, 0);
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] { ok[w] = record_entries("thread" + std::to_string(w) + "-"); });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(std::count(ok.begin(), ok.end(), 1), 4);
  // 4 writers with 40 records make 160. The keys reveal lost entries, the tick reveals lost
  // increments.
  EXPECT_EQ(indexed_keys().size(), 4u * kRecordsPerWriter);
  EXPECT_EQ(load_store_index().tick, 4u * kRecordsPerWriter);
}

// Without the store lock each process would save over the other's entries ("last save wins").
TEST(StoreUpdateTest, TwoProcessesRecordingAtOnceBothSurvive) {
  testing::TempDir dir;
  ScopedEnv env("CORVANE_MODELS_DIR", (dir / "models").string());
  // Empties the stdio buffers, so the child does not inherit pending output that could be printed
  // twice.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // Leaving through _exit keeps the child out of the remaining checks and out of the destructors
  // of objects the parent is still using.
  if (child == 0) ::_exit(record_entries("child-") ? 0 : 1);
  const bool recorded = record_entries("test-");
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit status has a meaning only for a child that ended by itself, not for one killed by a
  // signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(recorded);
  const std::set<std::string> keys = indexed_keys();
  EXPECT_EQ(keys.size(), 2u * kRecordsPerWriter);
  for (int i = 0; i < kRecordsPerWriter; ++i) {
    EXPECT_TRUE(keys.contains("child-" + std::to_string(i))) << i;
    EXPECT_TRUE(keys.contains("test-" + std::to_string(i))) << i;
  }
  EXPECT_EQ(load_store_index().tick, 2u * kRecordsPerWriter);
}

}  // namespace
}  // namespace corvane::model
