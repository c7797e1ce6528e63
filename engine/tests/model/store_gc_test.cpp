/*
 * Checks how references are added to store entries, which paths may be deleted for an entry, and
 * how many bytes an entry takes up on disk. The file tests build a real tree in a temporary
 * directory, with the models directory beside an "outside" directory that must stay untouched.
 * Symbolic links lead from one to the other, so a path that follows a link or climbs out of the
 * store would be noticed.
 */
#include "model/store/store_gc.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/seams.h"
#include "core/status_line.h"
#include "support/temp_dir.h"

namespace corvane::model {
namespace {

namespace fs = std::filesystem;
using corvane::testing::write_text;

// Size and digest are fixed fillers; these tests vary only the key, the file and the references.
StoreEntry entry(std::string key, std::string file, std::vector<std::string> refs = {}) {
  StoreEntry out;
  out.key = std::move(key);
  out.file = std::move(file);
  out.size_bytes = 4;
  out.digest = "b3:00";
  out.refs = std::move(refs);
  return out;
}

std::vector<std::vector<std::string>> refs_of(const StoreIndex& index) {
  std::vector<std::vector<std::string>> out;
  for (const auto& e : index.entries) out.push_back(e.refs);
  return out;
}

TEST(StoreGc, ReferencesAreAddedOnceThroughAnyNameOfTheEntry) {
  StoreIndex index;
  index.entries = {entry("k1", "a.gguf"), entry("k2", "b.gguf", {"c1@6"})};
  // An alias maps to a key and not to a position, so a reference added through "nick" lands on
  // "k2".
  index.aliases["nick"] = "k2";

  // The result tells whether the index changed: a repeated reference and an unknown key both give
  // false, and neither adds anything.
  EXPECT_TRUE(add_store_entry_ref(index, "k1", "c1@7"));
  EXPECT_FALSE(add_store_entry_ref(index, "k1", "c1@7"));
  EXPECT_TRUE(add_store_entry_ref(index, "nick", "c1@7"));
  EXPECT_FALSE(add_store_entry_ref(index, "unknown", "c1@7"));
  EXPECT_EQ(refs_of(index), (std::vector<std::vector<std::string>>{{"c1@7"}, {"c1@6", "c1@7"}}));
}

class StoreGcFilesTest : public ::testing::Test {
 protected:
  // The order of these members matters, because they are initialised from top to bottom: the
  // models path is built from the temporary directory, and the variable is set from that path.
  corvane::testing::TempDir temp;
  fs::path models = temp.path() / "models";
  ScopedEnv models_env{"CORVANE_MODELS_DIR", models.string()};
};

TEST_F(StoreGcFilesTest, RemovalStaysInsideTheModelsDirectoryAndFollowsNoLink) {
  write_text(models / "flat.gguf", "GGUF");
  write_text(models / "gguf--o--solo" / "solo.gguf", "GGUF");
  write_text(models / "gguf--o--pair" / "q4.gguf", "GGUF");
  write_text(models / "gguf--o--pair" / "q8.gguf", "GGUF");
  write_text(temp.path() / "outside" / "keep.gguf", "GGUF");
  fs::create_directory_symlink(temp.path() / "outside", models / "linked-dir");
  fs::create_symlink(temp.path() / "outside" / "keep.gguf", models / "linked.gguf");

  StoreIndex remaining;
  // What is still indexed decides how much goes. "q8" shares its directory with "q4", so only the
  // "q4" file may be removed, while nothing else uses the "solo" directory and it goes as a whole.
  remaining.entries = {entry("q8", "gguf--o--pair/q8.gguf")};
  struct Case {
    std::string file;
    std::optional<fs::path> removed;
  };
  // A missing file still yields its path, since the answer depends on where the name points and
  // not on whether the file exists. "gguf--o--solo/../flat.gguf" is refused although it would end
  // up inside the store, and an empty name yields nothing, which protects the models directory
  // itself.
  const std::vector<Case> cases = {
      {"flat.gguf", models / "flat.gguf"},
      {"gguf--o--solo/solo.gguf", models / "gguf--o--solo"},
      {"gguf--o--pair/q4.gguf", models / "gguf--o--pair" / "q4.gguf"},
      {"missing.gguf", models / "missing.gguf"},
      {(temp.path() / "outside" / "keep.gguf").string(), std::nullopt},
      {"../outside/keep.gguf", std::nullopt},
      {"gguf--o--solo/../flat.gguf", std::nullopt},
      {"linked-dir/keep.gguf", std::nullopt},
      {"linked.gguf", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(model_files_to_remove(entry("k", c.file), remaining), c.removed);
  }

  // Runs as a second pass, so the expectations above are checked while the tree is still complete.
  // It also covers the missing file and the refused names, which must do no harm.
  for (const auto& c : cases) remove_model_files(entry("k", c.file), remaining);
  EXPECT_FALSE(fs::exists(models / "flat.gguf"));
  EXPECT_FALSE(fs::exists(models / "gguf--o--solo"));
  EXPECT_FALSE(fs::exists(models / "gguf--o--pair" / "q4.gguf"));
  EXPECT_TRUE(fs::exists(models / "gguf--o--pair" / "q8.gguf"));
  EXPECT_TRUE(fs::exists(temp.path() / "outside" / "keep.gguf"));
  EXPECT_TRUE(fs::is_symlink(models / "linked-dir"));
  EXPECT_TRUE(fs::is_symlink(models / "linked.gguf"));
}

TEST_F(StoreGcFilesTest, StoredSizesCountOnlyWhatLiesInsideTheStore) {
  write_text(models / "flat.gguf", "GGUF");
  // Seven bytes here and five in "sub" make the 12 expected for this model. The linked 1000-byte
  // file would push the total far past that if links were followed.
  write_text(models / "gguf--o--m" / "model.gguf", "GGUF123");
  write_text(models / "gguf--o--m" / "sub" / "part.bin", "12345");
  write_text(temp.path() / "outside" / "big.bin", std::string(1000, 'x'));
  fs::create_symlink(temp.path() / "outside" / "big.bin", models / "gguf--o--m" / "linked.bin");
  fs::create_directory_symlink(temp.path() / "outside", models / "gguf--o--m" / "linked-dir");
  fs::create_directory_symlink(temp.path() / "outside", models / "linked-dir");
  struct Case {
    std::string file;
    std::uint64_t size;
    bool warned;
  };
  // A file directly inside a repository directory is charged for the whole directory, but one
  // deeper down counts alone, hence 5 for "part.bin". Missing files give 0 quietly, whereas names
  // that leave the store or pass through a link give 0 with a warning.
  const std::vector<Case> cases = {
      {"flat.gguf", 4, false},
      {"gguf--o--m/model.gguf", 12, false},  // the whole repository directory, links not followed
      {"gguf--o--m/sub/part.bin", 5, false},
      {"missing.gguf", 0, false},
      {"gone--dir/model.gguf", 0, false},
      {"../outside/big.bin", 0, true},
      {"gguf--o--m/../../outside/big.bin", 0, true},
      {(temp.path() / "outside" / "big.bin").string(), 0, true},
      {"linked-dir/big.bin", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Created anew for each row, so a warning from an earlier row is not counted again.
    ScopedLogCapture logs;
    EXPECT_EQ(stored_size_bytes(c.file), c.size);
    const auto entries = logs.entries();
    EXPECT_EQ(entries.size(), c.warned ? 1u : 0u);
    // Guards the index below: quiet rows log nothing, and a failed count does not stop the test.
    if (!entries.empty()) {
      EXPECT_EQ(entries[0].level, LogLevel::Warn);
      EXPECT_NE(entries[0].message.find(c.file), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace corvane::model
