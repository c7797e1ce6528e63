/*
 * Tests the step that brings an old model store into the current layout: bare names become store
 * keys, flat files move into repository directories and each old name is kept as an alias. Some
 * tests call migrate_store_index directly on an index in memory, while others go through
 * load_store_index, which also saves the outcome. The state they share is on disk, in index.json,
 * alias.json, index.lock and the model files, so most tests check the files as well as the
 * returned index. The later ones cover the lock around a migrating load and the rebuild of an
 * index that does not parse.
 */
#include "model/store/store_migration.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/seams.h"
#include "core/status_line.h"
#include "model/store/alias_table.h"
#include "model/builtin_role_models.h"
#include "model/store/store_json.h"
#include "model/store_layout.h"
#include "model/store/store_update.h"
#include "platform/file_lock.h"
#include "support/build_paths.h"
#include "support/temp_dir.h"

namespace corvane::model {
namespace {

namespace fs = std::filesystem;
using corvane::testing::read_text;
using corvane::testing::write_text;

// Exactly 40 hex digits in mixed case, which is what makes a revision count as a commit (sha=).
// The constant after it is one digit shorter and so counts as a tag. It is built from this one and
// has to stay below it.
const std::string kCommit = "0123456789abcdef0123456789ABCDEF01234567";
const std::string kNotCommit = kCommit.substr(0, 39);

// Sets only key, file and size and leaves the other members at their defaults. The size is a fixed
// 4 whatever the test writes to the file, so it cannot be used to check contents.
StoreEntry legacy(std::string key, std::string file) {
  StoreEntry entry;
  entry.key = std::move(key);
  entry.file = std::move(file);
  entry.size_bytes = 4;
  return entry;
}

// The members depend on their order: models is built from temp, and models_env from models.
// Destruction runs in reverse, so the variable is restored before the directory goes away.
class StoreMigrationTest : public ::testing::Test {
 protected:
  corvane::testing::TempDir temp;
  fs::path models = temp.path() / "models";
  ScopedEnv models_env{"CORVANE_MODELS_DIR", models.string()};
};

TEST_F(StoreMigrationTest, LegacyEntriesGetStoreKeysAndStoreDirectories) {
  struct Case {
    std::string key, file;
    bool file_present;
    std::string new_key, new_file;
  };
  // The text after "@" becomes a version only if both sides are non-empty and it holds no slash:
  // "o/m@main" would give tag=main, but "a//b@x/y", "@x" and "x@" stay whole names with version
  // latest. The version also becomes a subdirectory, so two revisions of one repository do not
  // share a path. A file already in a repository directory stays there, and the format comes from
  // the file's place or ending, which is why readme.txt and weird--dir are left alone.
  const std::vector<Case> cases = {
      {"Qwen/Qwen2.5-7B-Instruct-GGUF@main", "Qwen2.5-7B-Instruct-Q4_K_M.gguf", true,
       "mel1|hugging-face|Qwen/Qwen2.5-7B-Instruct-GGUF|gguf||tag=main",
       "gguf--Qwen--Qwen2.5-7B-Instruct-GGUF/main/Qwen2.5-7B-Instruct-Q4_K_M.gguf"},
      {"o/m@" + kCommit, "pin.gguf", true, "mel1|hugging-face|o/m|gguf||sha=" + kCommit,
       "gguf--o--m/" + kCommit + "/pin.gguf"},
      {"o/m@" + kNotCommit, "tag.gguf", true, "mel1|hugging-face|o/m|gguf||tag=" + kNotCommit,
       "gguf--o--m/" + kNotCommit + "/tag.gguf"},
      {"a//b@x/y", "path.gguf", true, "mel1|hugging-face|a//b@x/y|gguf||latest", "gguf--a--b@x/path.gguf"},
      {"@x", "lead.gguf", true, "mel1|hugging-face|@x|gguf||latest", "gguf--@x/lead.gguf"},
      {"x@", "trail.gguf", true, "mel1|hugging-face|x@|gguf||latest", "gguf--x@/trail.gguf"},
      {"mel1", "short.gguf", true, "mel1|hugging-face|mel1|gguf||latest", "gguf--mel1/short.gguf"},
      {"owner/name", "gguf--owner--name/model.gguf", true, "mel1|hugging-face|owner/name|gguf||latest",
       "gguf--owner--name/model.gguf"},
      {"o/st", "safetensors--o--st/model.safetensors", true, "mel1|hugging-face|o/st|safetensors||latest",
       "safetensors--o--st/model.safetensors"},
      {"library/llama3:8b", "llama3.ollama", true, "mel1|ollama-library|library/llama3:8b|gguf||latest",
       "ollama--library_llama3_8b/llama3.ollama"},
      {"https://huggingface.co/o/hub/resolve/main/f.gguf", "f.gguf", true,
       "mel1|hugging-face|https://huggingface.co/o/hub/resolve/main/f.gguf|gguf||latest", "gguf--o--hub/f.gguf"},
      {"http://192.0.2.7/models/tiny-q4.gguf", "tiny-q4.gguf", true,
       "mel1|direct-url|http://192.0.2.7/models/tiny-q4.gguf|gguf||latest",
       "gguf--url-192.0.2.7-models-tiny-q4.gguf-6bf810a07380/tiny-q4.gguf"},
      // A tag of ".." would name the repository directory's parent: the file goes to the
      // repository directory instead, and is never moved onto itself and lost.
      {"o/dots@..", "dots.gguf", true, "mel1|hugging-face|o/dots|gguf||tag=..", "gguf--o--dots/dots.gguf"},
      // A file that cannot be moved keeps its path; the entry still gets its new key.
      {"gone", "gone.gguf", false, "mel1|hugging-face|gone|gguf||latest", "gone.gguf"},
      // No format to be told: the entry stays as it was.
      {"notes", "readme.txt", true, "notes", "readme.txt"},
      {"odd", "weird--dir/model.bin", true, "odd", "weird--dir/model.bin"},
      {"mel1|hugging-face|new|gguf||latest", "new.gguf", true, "mel1|hugging-face|new|gguf||latest", "new.gguf"},
  };
  StoreIndex index;
  for (const auto& c : cases) {
    // Each file contains its own old path, so a file moved to another entry's place would be
    // noticed.
    if (c.file_present) write_text(models / c.file, "GGUF " + c.file);
    index.entries.push_back(legacy(c.key, c.file));
  }
  EXPECT_TRUE(migrate_store_index(index));
  ASSERT_EQ(index.entries.size(), cases.size());
  // The table is read back from disk, which shows that the migration itself saved the aliases;
  // this test never saves them.
  const AliasTable aliases = load_alias_table();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.key);
    EXPECT_EQ(index.entries[i].key, c.new_key);
    EXPECT_EQ(index.entries[i].file, c.new_file);
    if (c.file_present) {
      EXPECT_EQ(read_text(models / c.new_file), "GGUF " + c.file);
    }
    // An entry whose path did not change has its old file still in place, so only moved files are
    // expected to be gone.
    if (c.file_present && c.new_file != c.file) {
      EXPECT_FALSE(fs::exists(models / c.file));
    }
    // A renamed entry must stay reachable by its old key. An entry that kept its key gets no
    // alias, as that would point to itself.
    auto alias = aliases.aliases.find(c.key);
    if (c.new_key == c.key) {
      EXPECT_EQ(alias, aliases.aliases.end());
    } else {
      ASSERT_NE(alias, aliases.aliases.end());
      EXPECT_EQ(alias->second, c.new_key);
    }
  }
  // Migrated once: a second run finds nothing to do.
  const std::string alias_file = read_text(models / "alias.json");
  EXPECT_FALSE(migrate_store_index(index));
  EXPECT_EQ(read_text(models / "alias.json"), alias_file);
}

// The legacy name "org/dup" turns into the key that the third entry already has, so the two must
// become one. No model files are written here; only the merging of the records is tested.
TEST_F(StoreMigrationTest, EntriesWithOneKeyMerge) {
  StoreIndex index;
  StoreEntry first = legacy("org/dup", "gguf--org--dup/a.gguf");
  first.pinned = true;
  first.last_used = 5;
  first.refs = {"c1@1", "c2@1"};
  StoreEntry other = legacy("other", "gguf--other/o.gguf");
  StoreEntry later = legacy("mel1|hugging-face|org/dup|gguf||latest", "gguf--org--dup/b.gguf");
  later.size_bytes = 9;
  later.last_used = 9;
  later.digest = "b3:11";
  later.refs = {"c3@1", "c1@1"};
  index.entries = {first, other, later};
  EXPECT_TRUE(migrate_store_index(index));
  // The merged entry starts as the first one and keeps its place, file a.gguf, size 4 and pin.
  // From the later entry come last_used 9 instead of 5, the digest the first one lacks, and c3@1.
  // The shared ref c1@1 is not listed twice.
  StoreEntry merged = first;
  merged.key = later.key;
  merged.last_used = 9;
  merged.digest = "b3:11";
  merged.refs = {"c1@1", "c2@1", "c3@1"};
  ASSERT_EQ(index.entries.size(), 2u);
  EXPECT_EQ(index.entries[0], merged);
  EXPECT_EQ(index.entries[1].key, "mel1|hugging-face|other|gguf||latest");
}

// There is no index.json at the start, yet the load moves the chat file to its place and writes an
// index with no entries and schema version 1.
TEST_F(StoreMigrationTest, ABuiltInFlatFileMovesAndTheEmptyIndexIsSaved) {
  const BuiltinRoleModel& chat = *builtin_model_for("chat");
  write_text(models / std::string(chat.file), "GGUF chat");
  StoreIndex index = load_store_index();
  EXPECT_TRUE(index.entries.empty());
  EXPECT_EQ(index.schema_version, 1u);
  EXPECT_EQ(read_text(local_model_file_path(chat)), "GGUF chat");
  EXPECT_FALSE(fs::exists(models / std::string(chat.file)));
  auto saved = parse_store_index(read_text(models / "index.json"));
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->entries.empty());
  EXPECT_EQ(saved->schema_version, 1u);
}

TEST_F(StoreMigrationTest, ALoadSavesTheMigrationOnlyWhenItChangedSomething) {
  struct Case {
    const char* name;
    std::string index;
    bool saved;
  };
  // The third case has its file outside a repository directory, but the key is already a store
  // key, so nothing is moved or saved. It also leaves out tick and schema, and the loaded index
  // still reports tick 0 and schema version 1.
  const Case cases[] = {
      {"legacy entry", R"({"entries": [{"key": "o/m", "file": "m.gguf", "size_bytes": 4}]})", true},
      {"nothing to migrate", R"({"entries": [{"key": "notes", "file": "readme.txt", "size_bytes": 4}]})", false},
      {"store keys, no schema", R"([[{"key": "mel1|hugging-face|o/m|gguf||latest", "file": "m.gguf", "size_bytes": 4}]])",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own store. The inner setting replaces the fixture's until the end of the
    // pass, so no files carry over between cases.
    corvane::testing::TempDir dir;
    ScopedEnv env("CORVANE_MODELS_DIR", dir.path().string());
    write_text(dir / "m.gguf", "GGUF");
    write_text(dir / "index.json", c.index);
    StoreIndex index = load_store_index();
    EXPECT_EQ(index.tick, 0u);
    EXPECT_EQ(index.schema_version, 1u);
    const std::string after = read_text(dir / "index.json");
    // Compares the raw text, so a save that only reformatted the index would count as a change
    // too.
    EXPECT_EQ(after != c.index, c.saved);
    if (c.saved) {
      EXPECT_EQ(parse_store_index(after)->schema_version, 1u);
    }
    // A second load changes nothing.
    load_store_index();
    EXPECT_EQ(read_text(dir / "index.json"), after);
  }
}

TEST_F(StoreMigrationTest, TheMigrationAtLoadWaitsForTheStoreLock) {
  write_text(models / "m.gguf", "GGUF");
  const std::string legacy_index = R"({"entries": [{"key": "o/m", "file": "m.gguf", "size_bytes": 4}]})";
  write_text(models / "index.json", legacy_index);
  // Held in an optional so that the lock can be released at a chosen point before the end of the
  // test.
  std::optional<platform::FileLock> other_writer;
  // The lock is taken before the thread starts; otherwise the loader could get it first and finish
  // its migration.
  auto acquired = platform::FileLock::acquire(models / "index.lock");
  ASSERT_TRUE(acquired) << acquired.error().display();
  other_writer.emplace(std::move(*acquired));
  // Written by the loader thread and read by this one, hence atomic.
  std::atomic<bool> loaded = false;
  std::thread loader([&] {
    load_store_index();
    loaded = true;
  });
  // Gives the loader time to reach the lock. A loader that waits as it should cannot finish
  // however long this takes, so a slow machine does not make the test fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(loaded);
  EXPECT_EQ(read_text(models / "index.json"), legacy_index);
  // While it waits, the loader must not have moved the file either. A file moved before the lock
  // was held would leave the other writer's index pointing at nothing.
  EXPECT_TRUE(fs::exists(models / "m.gguf"));
  // The release has to come before the join, or both threads would wait for each other.
  other_writer.reset();
  loader.join();
  EXPECT_EQ(load_store_index().entries.at(0).file, "gguf--o--m/m.gguf");
}

// update_store_index loads the index while it holds the store lock, so a migrating load that took
// the lock again would wait on its own caller. The callback already sees the new key.
TEST_F(StoreMigrationTest, ALoadInsideTheStoreLockSavesWithoutLockingAgain) {
  write_text(models / "m.gguf", "GGUF");
  write_text(models / "index.json", R"({"entries": [{"key": "o/m", "file": "m.gguf", "size_bytes": 4}]})");
  std::string seen;
  auto saved = update_store_index([&](StoreIndex& index) {
    seen = index.entries.at(0).key;
    // Returning false says that the callback changed nothing, and the result below is false as
    // well. The migrated index is on disk all the same, because the load saved it before the
    // callback ran.
    return false;
  });
  ASSERT_TRUE(saved) << saved.error().display();
  EXPECT_FALSE(*saved);
  EXPECT_EQ(seen, "mel1|hugging-face|o/m|gguf||latest");
  EXPECT_EQ(parse_store_index(read_text(models / "index.json"))->entries.at(0).key, seen);
}

TEST_F(StoreMigrationTest, ALegacyStoreIsMigratedOnce) {
  // copy_file does not create missing directories, so the store directory has to be there first.
  fs::create_directories(models);
  fs::copy_file(corvane::testing::fixture_dir() / "legacy_models_index.json", models / "index.json");
  const BuiltinRoleModel& chat = *builtin_model_for("chat");
  // readme.txt is written too, to show that a file without a model format stays where it is, as
  // "notes" does in the expected list.
  for (std::string flat : {"Qwen2.5-7B-Instruct-Q4_K_M.gguf", "llama3.ollama", "dup.gguf", "readme.txt"}) {
    write_text(models / flat, "GGUF " + flat);
  }
  write_text(models / std::string(chat.file), "GGUF chat");

  StoreIndex index = load_store_index();
  // Values follow the member order key, file, size, pinned, last_used, digest, refs.
  const std::vector<StoreEntry> expected = {
      {"mel1|hugging-face|Qwen/Qwen2.5-7B-Instruct-GGUF|gguf||tag=main",
       "gguf--Qwen--Qwen2.5-7B-Instruct-GGUF/main/Qwen2.5-7B-Instruct-Q4_K_M.gguf", 4, false, 2, std::nullopt,
       {"c1@1"}},
      {"mel1|ollama-library|library/llama3:8b|gguf||latest", "ollama--library_llama3_8b/llama3.ollama", 4, false, 0,
       std::nullopt, {}},
      {"mel1|hugging-face|org/dup|gguf||latest", "gguf--org--dup/dup.gguf", 4, true, 9, "b3:00", {"c2@1"}},
      {"notes", "readme.txt", 4, false, 0, std::nullopt, {}},
  };
  EXPECT_EQ(index.entries, expected);
  EXPECT_EQ(index.tick, 9u);
  EXPECT_EQ(index.aliases.size(), 3u);
  // The old name with "@main" still finds the model at its new path.
  EXPECT_EQ(installed_model_path(index, "Qwen/Qwen2.5-7B-Instruct-GGUF@main"), models / expected[0].file);
  EXPECT_EQ(read_text(models / expected[1].file), "GGUF llama3.ollama");
  EXPECT_EQ(read_text(local_model_file_path(chat)), "GGUF chat");
  for (const char* flat : {"Qwen2.5-7B-Instruct-Q4_K_M.gguf", "llama3.ollama", "dup.gguf"}) {
    EXPECT_FALSE(fs::exists(models / flat)) << flat;
  }

  // Both files are kept as text after the first load. The second load must leave them identical,
  // so it neither migrates again nor adds aliases.
  const std::string index_file = read_text(models / "index.json");
  const std::string alias_file = read_text(models / "alias.json");
  EXPECT_EQ(parse_store_index(index_file)->schema_version, 1u);
  EXPECT_EQ(load_store_index().entries, expected);
  EXPECT_EQ(read_text(models / "index.json"), index_file);
  EXPECT_EQ(read_text(models / "alias.json"), alias_file);
}

// A damaged index is not read as empty and overwritten: it is kept aside, numbered when a kept
// copy exists, and the GGUF files of the store are found again under their store keys.
TEST_F(StoreMigrationTest, ADamagedIndexIsKeptAsideAndRebuiltFromTheFilesPresent) {
  // Of these five files only the first two may come back. The half-finished .part file, the README
  // and the ONNX model must not become entries, which is why two models are expected below.
  write_text(models / "gguf--Qwen--Qwen2.5-GGUF" / "model.gguf", "GGUF weights");
  write_text(models / "gguf--o--m" / kCommit / "pin.gguf", "GGUF pinned");
  write_text(models / "gguf--o--m" / "half.gguf.part", "GGUF half");
  write_text(models / "gguf--o--m" / "README.md", "not weights");
  write_text(models / "onnx--a--b" / "model.onnx", "onnx");
  const std::string latest_key = "mel1|hugging-face|Qwen/Qwen2.5-GGUF|gguf||latest";
  // The rebuild has only paths to go by: a directory named after a 40-digit commit gives a sha=
  // key, and a file directly in the repository directory gives latest.
  const std::string pinned_key = "mel1|hugging-face|o/m|gguf||sha=" + kCommit;

  // Damages the index twice. In the second pass index.json.corrupt is already there, so the copy
  // must take the next free name, index.json.2.corrupt.
  for (const std::string aside : {"index.json.corrupt", "index.json.2.corrupt"}) {
    // The damaged text includes the expected name, so the two kept copies differ and can be told
    // apart.
    write_text(models / "index.json", "{\"entries\": [damaged " + aside);
    // Created anew in each pass, so the count of one line below covers that load alone.
    ScopedStatusCapture status;
    StoreIndex index = load_store_index();
    EXPECT_EQ(installed_model_path(index, latest_key), models / "gguf--Qwen--Qwen2.5-GGUF" / "model.gguf") << aside;
    EXPECT_EQ(installed_model_path(index, pinned_key), models / "gguf--o--m" / kCommit / "pin.gguf") << aside;
    EXPECT_EQ(index.entries.size(), 2u) << aside;
    EXPECT_EQ(read_text(models / aside), "{\"entries\": [damaged " + aside);
    // The rebuilt index is written back at once, so the next load does not have to repair it
    // again.
    auto saved = parse_store_index(read_text(models / "index.json"));
    ASSERT_TRUE(saved) << aside;
    EXPECT_EQ(saved->entries.size(), 2u);
    // Stops here when the count is wrong, because the next check reads the first line.
    ASSERT_EQ(status.lines().size(), 1u);
    EXPECT_NE(status.lines()[0].find("models index " + (models / "index.json").string() + " does not parse; kept it as " +
                                     aside + " and found 2 models again from the files present"),
              std::string::npos)
        << status.lines()[0];
  }
  EXPECT_TRUE(fs::exists(models / "index.json.corrupt")) << "the first kept copy is not replaced";
  // A sound index is read as it is: nothing more is kept aside or said.
  ScopedStatusCapture status;
  // Reads the index saved by the second repair and must find the same two entries without a
  // message.
  EXPECT_EQ(load_store_index().entries.size(), 2u);
  EXPECT_TRUE(status.lines().empty());
  EXPECT_FALSE(fs::exists(models / "index.json.3.corrupt"));
}

}  // namespace
}  // namespace corvane::model
