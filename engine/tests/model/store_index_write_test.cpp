/*
 * Checks how the model index is written to disk and edited in memory. The disk tests point
 * CORVANE_MODELS_DIR at a temporary directory, because save and load take the store's place from
 * that variable and not from an argument. The editing tests build a StoreIndex by hand, run one
 * operation on it and compare both the result and what is left in the index, since order of
 * entries and of refs is part of what they expect.
 */
#include "model/store/store_index.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/seams.h"
#include "support/temp_dir.h"

namespace corvane::model {
namespace {

namespace fs = std::filesystem;

// Builds an entry whose file is the key plus ".gguf", with size 1 and last_used 0. The key is
// copied and not moved because it is used twice. The default digest matters: the partition test
// leaves an entry without a digest in the index, so a plain entry counts as collectable only
// because of this default.
StoreEntry index_entry(std::string key, std::vector<std::string> refs = {}, bool pinned = false,
                 std::optional<std::string> digest = "b3:00") {
  return StoreEntry{key, key + ".gguf", 1, pinned, 0, std::move(digest), std::move(refs)};
}

std::vector<std::string> index_keys_of(const std::vector<StoreEntry>& entries) {
  std::vector<std::string> keys;
  for (const auto& e : entries) keys.push_back(e.key);
  return keys;
}

TEST(StoreIndexWrite, SaveWritesTheDocumentAndLoadReadsItBack) {
  testing::TempDir dir;
  // Neither "deep" nor "models" exists yet, so the save has to create the whole path.
  const fs::path models = dir / "deep" / "models";
  ScopedEnv env("CORVANE_MODELS_DIR", models.string());
  StoreIndex index;
  // One entry has each member filled and the other is bare, which fixes how a missing digest
  // (null) and an empty ref list ([]) are written.
  index.entries = {StoreEntry{"k1", "a/b.gguf", 7, true, 4, "b3:ab", {"c@1", "d@2"}},
                   StoreEntry{"k2", "flat.gguf", 0, false, 0, std::nullopt, {}}};
  index.tick = 4;
  index.schema_version = 1;
  index.aliases["alias"] = "k1";
  ASSERT_TRUE(save_store_index(index));

  EXPECT_EQ(testing::read_text(models / "index.json"), R"({
  "entries": [
    {
      "key": "k1",
      "file": "a/b.gguf",
      "size_bytes": 7,
      "pinned": true,
      "last_used": 4,
      "digest": "b3:ab",
      "refs": [
        "c@1",
        "d@2"
      ]
    },
    {
      "key": "k2",
      "file": "flat.gguf",
      "size_bytes": 0,
      "pinned": false,
      "last_used": 0,
      "digest": null,
      "refs": []
    }
  ],
  "tick": 4,
  "schema_version": 1
})");
  // The temporary name must be gone after a successful save.
  EXPECT_FALSE(fs::exists(models / "index.json.tmp"));
  EXPECT_FALSE(fs::exists(models / "alias.json"));  // aliases live in their own file
  StoreIndex loaded = load_store_index();
  EXPECT_EQ(loaded.entries, index.entries);
  EXPECT_EQ(loaded.tick, 4u);
  EXPECT_EQ(loaded.schema_version, 1u);
  // The alias set above was not part of the saved text, so it does not come back with the entries.
  EXPECT_TRUE(loaded.aliases.empty());
}

TEST(StoreIndexWrite, FailedSavesNameTheStepAndKeepThePreviousFile) {
  testing::TempDir dir;
  {
    // The inner block limits this setting to the first failure. A plain file sits where a parent
    // directory is needed, so the save fails while creating directories and the message names that
    // path.
    ScopedEnv env("CORVANE_MODELS_DIR", (dir / "file-not-dir" / "models").string());
    testing::write_text(dir / "file-not-dir", "x");
    auto saved = save_store_index(StoreIndex{});
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().message().starts_with("create " + (dir / "file-not-dir" / "models").string() + ": "))
        << saved.error().message();
  }
  // A link planted at the temporary name is not written through.
  const fs::path models = dir / "models";
  ScopedEnv env("CORVANE_MODELS_DIR", models.string());
  // Tick 9 marks the earlier index; the default index saved below would not leave it there.
  testing::write_text(models / "index.json", R"({"entries": [], "tick": 9})");
  testing::write_text(dir / "victim", "keep");
  // The link points at an existing file, so a write that followed it would replace "keep".
  fs::create_symlink(dir / "victim", models / "index.json.tmp");
  auto saved = save_store_index(StoreIndex{});
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().message().starts_with("write index: ")) << saved.error().message();
  EXPECT_EQ(testing::read_text(dir / "victim"), "keep");
  EXPECT_EQ(load_store_index().tick, 9u);
}

// The call changes its argument: taken entries leave the index and are returned. A ref, a pin, a
// missing digest or a key in the keep list each hold an entry back on their own, and both halves
// keep their relative order.
TEST(StoreIndexWrite, PartitionTakesOnlyUnheldCollectableEntriesInOrder) {
  StoreIndex index;
  index.entries = {index_entry("free-1"),
                   index_entry("referenced", {"c@1"}),
                   index_entry("pinned", {}, true),
                   index_entry("by-hand", {}, false, std::nullopt),
                   index_entry("kept"),
                   index_entry("free-2")};
  auto taken = partition_store_entries(index, {"kept"});
  EXPECT_EQ(index_keys_of(taken), (std::vector<std::string>{"free-1", "free-2"}));
  EXPECT_EQ(index_keys_of(index.entries), (std::vector<std::string>{"referenced", "pinned", "by-hand", "kept"}));
  // A second call finds nothing, since the first one removed both free entries.
  EXPECT_TRUE(partition_store_entries(index, {"kept"}).empty());
}

// The stored entry goes to the end of the list and older entries with its key disappear. Only refs
// and digest are carried over: recorded refs c@2, c@1 and old refs c@1, d@1 give c@2, c@1, d@1,
// with the shared ref kept once.
TEST(StoreIndexWrite, UpsertReplacesEveryEntryOfTheKeyKeepingRefsAndDigestOnly) {
  struct Case {
    const char* name;
    StoreEntry recorded;
    StoreEntry expected;
  };
  const Case cases[] = {
      {"new key goes at the end", StoreEntry{"fresh", "fresh.gguf", 3, false, 9, "b3:ff", {"c@2"}},
       StoreEntry{"fresh", "fresh.gguf", 3, false, 9, "b3:ff", {"c@2"}}},
      {"old refs after the new ones, old digest when none",
       StoreEntry{"k", "k2.gguf", 5, false, 9, std::nullopt, {"c@2", "c@1"}},
       StoreEntry{"k", "k2.gguf", 5, false, 9, "b3:old", {"c@2", "c@1", "d@1"}}},
      {"a new digest wins, pin and tick are not carried", StoreEntry{"k", "k2.gguf", 5, false, 0, "b3:new", {}},
       StoreEntry{"k", "k2.gguf", 5, false, 0, "b3:new", {"c@1", "d@1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreIndex index;
    // Key "k" is present twice on purpose. Both copies must go, and refs and digest come from the
    // first one: e@1 and b3:dup of the second appear in no expected result.
    index.entries = {StoreEntry{"k", "k.gguf", 1, true, 4, "b3:old", {"c@1", "d@1"}}, index_entry("other"),
                     StoreEntry{"k", "dup.gguf", 1, false, 1, "b3:dup", {"e@1"}}};
    upsert_store_entry(index, c.recorded);
    std::vector<std::string> expected_keys = {"other", c.expected.key};
    // A key that was not there before removes nothing, so both "k" entries stay in front of it.
    if (c.expected.key != "k") expected_keys = {"k", "other", "k", c.expected.key};
    EXPECT_EQ(index_keys_of(index.entries), expected_keys);
    EXPECT_EQ(index.entries.back(), c.expected);
  }
}

// The config id is the whole text before "@", so "c1" leaves "c10@3" alone and "c" matches
// nothing. The keep argument spares one exact ref; an empty one spares none.
TEST(StoreIndexWrite, DroppingConfigRefsMatchesTheWholeIdAndReportsWhatItEmptied) {
  struct Case {
    const char* config;
    const char* keep;
    std::vector<std::vector<std::string>> refs_after;
    std::vector<std::string> emptied;
  };
  // Entries: {c1@6, c1@7, c10@3, c2@1}, {c1@6}, {c10@3}, {} (never referenced).
  const Case cases[] = {
      {"c1", "c1@7", {{"c1@7", "c10@3", "c2@1"}, {}, {"c10@3"}, {}}, {"only-c1"}},
      {"c1", "", {{"c10@3", "c2@1"}, {}, {"c10@3"}, {}}, {"only-c1"}},
      {"c10", "", {{"c1@6", "c1@7", "c2@1"}, {"c1@6"}, {}, {}}, {"only-c10"}},
      {"c", "", {{"c1@6", "c1@7", "c10@3", "c2@1"}, {"c1@6"}, {"c10@3"}, {}}, {}},
  };
  for (const auto& c : cases) {
    StoreIndex index;
    index.entries = {index_entry("shared", {"c1@6", "c1@7", "c10@3", "c2@1"}), index_entry("only-c1", {"c1@6"}),
                     index_entry("only-c10", {"c10@3"}), index_entry("never")};
    // The result lists entries that lost their last ref in this call. "never" had none to lose and
    // is not reported.
    EXPECT_EQ(drop_config_refs(index, c.config, c.keep), c.emptied) << c.config << " " << c.keep;
    // Emptied entries remain in the index, so positions still line up with refs_after.
    for (std::size_t i = 0; i < index.entries.size(); ++i) {
      EXPECT_EQ(index.entries[i].refs, c.refs_after[i]) << c.config << " " << c.keep << " entry " << i;
    }
  }
}

TEST(StoreIndexWrite, InstalledMeansIndexedWithAPresentFile) {
  testing::TempDir dir;
  ScopedEnv env("CORVANE_MODELS_DIR", dir.path().string());
  testing::write_text(dir / "there.gguf", "GGUF");
  StoreIndex index;
  // Both entries are indexed but only there.gguf was written, which separates a missing file from
  // an unknown key.
  index.entries = {index_entry("there"), index_entry("gone")};
  EXPECT_TRUE(is_model_installed(index, "there"));
  EXPECT_FALSE(is_model_installed(index, "gone"));
  EXPECT_FALSE(is_model_installed(index, "unknown"));
}

}  // namespace
}  // namespace corvane::model
