#include "skills/workspace_listing.h"

#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvane::skills {
namespace {

using tools::DirEntry;
using tools::EntryType;

std::vector<std::string> listed(const std::vector<DirEntry>& entries) {
  std::span<const DirEntry> remaining(entries);
  std::vector<std::string> names;
  while (auto entry = next_listed_dir_entry(remaining)) names.push_back(entry->name);
  EXPECT_TRUE(remaining.empty());
  EXPECT_FALSE(next_listed_dir_entry(remaining).has_value());  // nothing more once it ran out
  return names;
}

TEST(WorkspaceListing, NamesAreJudgedWholeAndCaseSensitively) {
  const struct {
    std::string name;
    EntryType type;
    bool shown;
  } cases[] = {
      {".env", EntryType::Regular, true},
      {".env", EntryType::Directory, true},
      {".env.example", EntryType::Regular, true},
      {".ENV", EntryType::Regular, false},
      {".env.local", EntryType::Regular, false},
      {".git", EntryType::Directory, false},
      {".venv", EntryType::Directory, false},
      {"node_modules", EntryType::Directory, false},
      {"node_modules", EntryType::Regular, false},
      {"__pycache__", EntryType::Directory, false},
      {"__pycache__", EntryType::Symlink, false},
      {"xnode_modules", EntryType::Directory, true},
      {"node_modules2", EntryType::Directory, true},
      {"Node_modules", EntryType::Directory, true},
      {"__pycache__.bak", EntryType::Regular, true},
      {"src", EntryType::Directory, true},
      {".\xff\xfe", EntryType::Regular, true},  // not UTF-8: no rule applies
      {"\xc3(", EntryType::Regular, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(listed({DirEntry{c.name, c.type}}).size(), c.shown ? 1u : 0u) << c.name;
  }
}

TEST(WorkspaceListing, EntriesComeOutInTheReadersOrder) {
  const std::vector<DirEntry> entries = {{".git"}, {"b"}, {"node_modules"}, {".env"}, {"a"}, {".cache"}};
  EXPECT_EQ(listed(entries), (std::vector<std::string>{"b", ".env", "a"}));
  EXPECT_TRUE(listed({{".git"}, {"__pycache__"}}).empty());
  EXPECT_TRUE(listed({}).empty());
}

}  // namespace
}  // namespace corvane::skills
