/*
 * Checks directory listing, the recursive file walk and the conversion of an absolute path to the
 * relative text that is shown. The walk tests build a tree in a temporary workspace, run the walk
 * through one helper and compare the reported paths as an ordered list. The walk takes its budget
 * by reference and lowers it by one per reported file, so the name-order test refills it before
 * its second walk.
 */
#include "tools/daemon_side/workspace_walk.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tools/daemon_side/walk_fixtures.h"
#include "tools/dir_entries.h"

namespace corvane::tools::daemon_side {
namespace {

// Keeps the callback order, so comparing the result with a list also checks the order of the walk.
// What is left of the budget stays visible to the caller.
std::vector<std::string> walk_shown(const std::string& root, std::uint64_t& budget) {
  std::vector<std::string> shown;
  walk_files(root, [&](const WalkedFile& file) { shown.push_back(workspace_relative_path(root, file.path)); }, budget);
  return shown;
}

// Bytes compare as unsigned: \xff comes after \x7f, where signed chars would put it first. The '.'
// (0x2e) is below 'b' (0x62), so a.txt precedes ab, and being a directory gives "a" no special
// place.
TEST(DirEntriesTest, OrderedByRawBytes) {
  std::vector<DirEntry> entries = {{"ab", EntryType::Regular}, {"a.txt", EntryType::Regular},
                                   {"B", EntryType::Regular},  {"a", EntryType::Directory},
                                   {"\xff", EntryType::Regular}, {"\x7f", EntryType::Regular}};
  sort_dir_entries(entries);
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "a.txt", "ab", "\x7f", "\xff"}));
}

TEST(DirEntriesTest, CollectsEveryEntryWithItsType) {
  testing::TempWorkspace ws;
  ws.file("f");
  ws.dir("d");
  ws.link("l", "f");
  ASSERT_EQ(::mkfifo(ws.path("p").c_str(), 0600), 0);
  auto listing = DirectoryListing::open(ws.path());
  ASSERT_TRUE(listing);
  std::vector<DirEntry> entries = collect_dir_entries(*listing);
  // The file system returns entries in no fixed order, so they are sorted before the comparison.
  sort_dir_entries(entries);
  std::vector<std::pair<std::string, EntryType>> seen;
  for (const auto& entry : entries) seen.emplace_back(entry.name, *entry_type(*listing, entry));
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, EntryType>>{
                      {"d", EntryType::Directory}, {"f", EntryType::Regular}, {"l", EntryType::Symlink},
                      {"p", EntryType::Other}}));
  EXPECT_FALSE(DirectoryListing::open(ws.path("f")));
  EXPECT_FALSE(DirectoryListing::open_child(*listing, "l"));  // never through a link
}

TEST(WalkFilesTest, NameOrderSkippedFoldersAndNoLinks) {
  testing::TempWorkspace ws;
  testing_fixtures::build_walk_tree(ws);
  std::uint64_t budget = kWalkFileBudget;
  EXPECT_EQ(walk_shown(ws.path(), budget), testing_fixtures::walk_tree_order());
  EXPECT_EQ(budget, kWalkFileBudget - testing_fixtures::walk_tree_order().size());
  // A trailing slash on the root changes nothing that is shown.
  budget = kWalkFileBudget;
  EXPECT_EQ(walk_shown(ws.path() + "/", budget), testing_fixtures::walk_tree_order());
}

TEST(WalkFilesTest, BudgetEndsTheWholeWalkAndCountsOnlyFiles) {
  testing::TempWorkspace ws;
  testing_fixtures::build_walk_tree(ws);
  const auto all = testing_fixtures::walk_tree_order();
  // The fixture must list at least 16 files, or all.begin() + limit would run past its end. With
  // limit 9 the first nine paths are shown and the budget ends at 0.
  for (std::uint64_t limit : {0u, 1u, 9u, 10u, 16u}) {
    std::uint64_t budget = limit;
    EXPECT_EQ(walk_shown(ws.path(), budget), std::vector<std::string>(all.begin(), all.begin() + limit)) << limit;
    EXPECT_EQ(budget, 0u);
  }
}

TEST(WalkFilesTest, FoldersThatCannotBeListedContributeNothing) {
  testing::TempWorkspace ws;
  std::uint64_t budget = 10;
  EXPECT_TRUE(walk_shown(ws.path("missing"), budget).empty());
  ws.file("plain.txt");
  EXPECT_TRUE(walk_shown(ws.path("plain.txt"), budget).empty());
  EXPECT_EQ(budget, 10u);
  // Root ignores permission bits and would list a folder of mode 0, so this part runs only for
  // other users.
  if (::geteuid() != 0) {
    ws.file("locked/inner.txt");
    ws.file("open.txt");
    ::chmod(ws.path("locked").c_str(), 0);
    EXPECT_EQ(walk_shown(ws.path(), budget), (std::vector<std::string>{"open.txt", "plain.txt"}));
    ::chmod(ws.path("locked").c_str(), 0700);
  }
}

// The prefix test works on components: /w/ab is no parent of /w/abc/x, which therefore stays
// whole, while /w//x and /w/./x both count as /w/x.
TEST(WorkspaceRelativePathTest, ComponentsThenLossyTextAndSlashes) {
  struct Case {
    std::string working_directory, path, shown;
  };
  const Case cases[] = {
      {"/w", "/w/src/a.rs", "src/a.rs"},
      {"/w/", "/w/src/a.rs", "src/a.rs"},
      {"/w", "/w", ""},
      {"/w/ab", "/w/abc/x", "/w/abc/x"},
      {"/w", "/elsewhere/x", "/elsewhere/x"},
      {"/w/./x", "/w/x/f", "f"},
      {"/w//x", "/w/x/f", "f"},
      {"/w", "/w/a\\b", "a/b"},
      {"/w", "/w/bad-\xff.txt", "bad-\uFFFD.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(workspace_relative_path(c.working_directory, c.path), c.shown) << c.working_directory << " " << c.path;
  }
}

// Names match whole and by letter case: build and target are skipped, Build and targets are not.
TEST(SkippedDirNamesTest, FifteenExactNames) {
  for (const char* name : {".git", "dist", "venv", "build", ".next", ".venv", ".idea", "target", ".cache", "vendor",
                           ".turbo", ".vscode", "coverage", "__pycache__", "node_modules"}) {
    EXPECT_TRUE(is_skipped_dir_name(name)) << name;
  }
  for (const char* name : {".github", "Build", "targets", ".gitignore", "src", ""}) {
    EXPECT_FALSE(is_skipped_dir_name(name)) << name;
  }
}

}  // namespace
}  // namespace corvane::tools::daemon_side
