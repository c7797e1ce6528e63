/*
 * Checks the table of model aliases kept in alias.json: how it is written, read back, edited and
 * recovered when it does not parse. Saving and loading take no path, so each test that touches the
 * file first points CORVANE_MODELS_DIR at its own temporary directory. set_alias edits a table in
 * memory, while set_store_alias carries one alias through to both the file and a caller's index.
 * Reading is all or nothing: one bad value empties the whole table.
 */
#include "model/store/alias_table.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/seams.h"
#include "core/status_line.h"
#include "support/temp_dir.h"
#include "support/unwritable_dir.h"

namespace corvane::model {
namespace {

namespace fs = std::filesystem;

using Aliases = std::map<std::string, std::string, std::less<>>;

TEST(AliasTableTest, SaveKeepsTheVersionAndWritesNamesInByteOrder) {
  testing::TempDir dir;
  const fs::path models = dir / "models";
  ScopedEnv env("CORVANE_MODELS_DIR", models.string());
  // Names sort by byte, not by alphabet: "Z" is 0x5A and comes before "a" at 0x61, and the
  // accented name starts with 0xC3 and so comes last.
  AliasTable table{7, {{"zeta", "k2"}, {"Zeta", "k1"}, {"\xc3\xa9t\xc3\xa9", "k3"}, {"alpha", "k1"}}};
  ASSERT_TRUE(save_alias_table(table));
  EXPECT_EQ(testing::read_text(models / "alias.json"), R"({
  "version": 7,
  "aliases": {
    "Zeta": "k1",
    "alpha": "k1",
    "zeta": "k2",
    "été": "k3"
  }
})");
  // No temporary file may stay beside the finished one.
  EXPECT_FALSE(fs::exists(models / "alias.json.tmp"));
  EXPECT_EQ(load_alias_table(), table);
  EXPECT_EQ(load_store_index().aliases, table.aliases);
}

// A table that does not read loads empty, and is kept aside whole (said) before the next alias
// is saved over it.
TEST(AliasTableTest, UnreadableTablesLoadEmptyAndAreKeptAside) {
  testing::TempDir dir;
  ScopedEnv env("CORVANE_MODELS_DIR", dir.path().string());
  struct Case {
    const char* text;
    AliasTable expected;
    bool kept;
  };
  // Absent fields take defaults, version 0 and no aliases, and unknown fields are ignored. A wrong
  // type anywhere rejects everything, so "b": 5 also loses "a". The version must fit 32 unsigned
  // bits: -1 is below the range and 4294967296 is one above it. An empty file counts as
  // unreadable.
  const Case cases[] = {
      {R"({})", {}, false},
      {R"({"aliases": {"a": "k"}})", {0, {{"a", "k"}}}, false},
      {R"({"version": 3, "other": true})", {3, {}}, false},
      {R"({"version": 1, "aliases": {"a": "k", "b": 5}})", {}, true},
      {R"({"version": -1, "aliases": {"a": "k"}})", {}, true},
      {R"({"version": 4294967296, "aliases": {"a": "k"}})", {}, true},
      {R"({"version": "1", "aliases": {"a": "k"}})", {}, true},
      {R"({"aliases": ["a"]})", {}, true},
      {R"(["a"])", {}, true},
      {R"({"aliases": {"a": "k"}} x)", {}, true},
      {"", {}, true},
  };
  for (const auto& c : cases) {
    testing::write_text(dir / "alias.json", c.text);
    // A fresh capture for each case makes the line count belong to this load alone.
    ScopedStatusCapture status;
    EXPECT_EQ(load_alias_table(), c.expected) << c.text;
    EXPECT_EQ(fs::exists(dir / "alias.json.corrupt"), c.kept) << c.text;
    EXPECT_EQ(status.lines().size(), c.kept ? 1u : 0u) << c.text;
    if (c.kept) {
      EXPECT_EQ(testing::read_text(dir / "alias.json.corrupt"), c.text);
      EXPECT_NE(status.lines()[0].find("alias.json could not be read (not a table of model aliases); kept it as "
                                       "alias.json.corrupt; no model aliases are used"),
                std::string::npos)
          << status.lines()[0];
      // The copy is removed so that the next case's existence check does not find this one's.
      fs::remove(dir / "alias.json.corrupt");
    }
  }
  fs::remove(dir / "alias.json");
  EXPECT_EQ(load_alias_table(), AliasTable{});
}

TEST(AliasTableTest, SetAliasReportsOnlyRealChanges) {
  struct Case {
    const char* alias;
    const char* key;
    bool changed;
    Aliases after;
  };
  // An alias equal to its key adds nothing, and repeating the current target changes nothing. A
  // new target overwrites the entry, and a new name leaves the others in place.
  const Case cases[] = {
      {"k1", "k1", false, {{"old", "k1"}}},
      {"old", "k1", false, {{"old", "k1"}}},
      {"old", "k2", true, {{"old", "k2"}}},
      {"new", "k1", true, {{"new", "k1"}, {"old", "k1"}}},
  };
  for (const auto& c : cases) {
    AliasTable table{0, {{"old", "k1"}}};
    EXPECT_EQ(set_alias(table, c.alias, c.key), c.changed) << c.alias << " -> " << c.key;
    EXPECT_EQ(table.aliases, c.after) << c.alias << " -> " << c.key;
  }
}

TEST(AliasTableTest, StoreAliasReachesTheFileAndTheIndex) {
  testing::TempDir dir;
  const fs::path models = dir / "models";
  ScopedEnv env("CORVANE_MODELS_DIR", models.string());
  testing::write_text(models / "alias.json", R"({"version": 2, "aliases": {"kept": "k0"}})");
  // The index starts empty while the file already has an alias. The file's table keeps "kept" and
  // version 2 and gains "nick"; the index gains only "nick" and does not take over the rest of the
  // file.
  StoreIndex index;
  set_store_alias(index, "nick", "k1");
  EXPECT_EQ(index.aliases, (Aliases{{"nick", "k1"}}));
  EXPECT_EQ(load_alias_table(), (AliasTable{2, {{"kept", "k0"}, {"nick", "k1"}}}));
}

TEST(AliasTableTest, AFailedAliasSaveIsSilentAndTheIndexStillLearnsIt) {
  testing::TempDir dir;
  const fs::path models = dir / "models";
  ScopedEnv env("CORVANE_MODELS_DIR", models.string());
  testing::write_text(models / "alias.json", R"({"version": 1, "aliases": {}})");
  // Declared after dir, so it is destroyed first, while the directory still exists.
  testing::ScopedUnwritableDir unwritable(models);
  // Some accounts, such as root, can write despite the permissions, and then the failure cannot be
  // produced.
  if (!unwritable.ok()) GTEST_SKIP() << "cannot make a directory unwritable here";
  auto saved = save_alias_table(AliasTable{1, {{"nick", "k1"}}});
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().message().starts_with("write alias: ")) << saved.error().message();
  StoreIndex index;
  // The same save fails inside this call, yet the index gets the alias for the current run. The
  // file still has none, so a later load will not know it.
  set_store_alias(index, "nick", "k1");
  EXPECT_EQ(index.aliases, (Aliases{{"nick", "k1"}}));
  EXPECT_TRUE(load_alias_table().aliases.empty());
}

}  // namespace
}  // namespace corvane::model
