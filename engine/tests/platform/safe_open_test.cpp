// Folders below the engine home are reached without following a link someone planted in any
// of them, not only in the last one; folders beneath an open one never lead out of it.
#include "platform/safe_open.h"

#include <fcntl.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace corvane::platform {
namespace {

TEST(OpenDirectoryBelowTest, RefusesALinkAtAnyFolderBelowTheBase) {
  testing::TempDir dir;
  const auto home = dir / "home";
  const auto elsewhere = dir / "elsewhere";
  std::filesystem::create_directories(home / "catalog" / "inner");
  std::filesystem::create_directories(elsewhere / "inner");
  std::filesystem::create_directories(home / "real");
  std::filesystem::create_symlink(elsewhere, home / "linked");
  std::filesystem::create_symlink(home / "real", home / "catalog" / "last");
  std::filesystem::create_symlink(home, dir / "home-link");
  struct Case {
    std::filesystem::path base;
    std::filesystem::path path;
    std::string error;  // empty: opened
  };
  const Case cases[] = {
      {home, home / "catalog" / "inner", ""},
      {home, home / "linked" / "inner", "refusing " + (home / "linked").string() + ": it is a symbolic link"},
      {home, home / "catalog" / "last", "refusing " + (home / "catalog" / "last").string() + ": it is a symbolic link"},
      {home, home / "catalog" / "missing", "open " + (home / "catalog" / "missing").string() +
                                               ": No such file or directory (os error 2)"},
      // The home itself may be a link the user made.
      {dir / "home-link", dir / "home-link" / "catalog", ""},
      // Outside the base only the last folder is checked.
      {home, elsewhere / "inner", ""},
  };
  for (const Case& c : cases) {
    auto opened = open_directory_below(c.base, c.path);
    if (c.error.empty()) {
      EXPECT_TRUE(opened.has_value()) << c.path << ": " << opened.error().message();
    } else {
      ASSERT_FALSE(opened.has_value()) << c.path;
      EXPECT_EQ(opened.error().message(), c.error);
    }
  }
}

TEST(OpenDirectoryBeneathTest, NeverLeadsOutOfTheOpenFolder) {
  testing::TempDir dir;
  const auto root = dir / "root";
  const auto outside = dir / "outside";
  std::filesystem::create_directories(root / "a" / "b");
  std::filesystem::create_directories(outside / "x");
  std::filesystem::create_symlink(outside, root / "absolute");
  std::filesystem::create_symlink("../outside", root / "relative");
  std::filesystem::create_symlink("a", root / "inner");
  UniqueFd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(root_fd);
  struct Case {
    std::filesystem::path relative;
    bool create;
    int error;  // 0: opened
  };
  const Case cases[] = {
      {"", false, 0},
      {"a/b", false, 0},
      {"a/new/deeper", true, 0},  // made on the way
      {"a/missing", false, ENOENT},
      {"../outside", false, EXDEV},
      {"/tmp", false, EXDEV},
      {"absolute/x", false, EXDEV},
      {"relative/x", true, EXDEV},
      {"inner/b", false, 0},        // a link that stays inside resolves
      {"inner/made", true, ELOOP},  // folders are made only along a way without links
  };
  for (const Case& c : cases) {
    auto opened = open_directory_beneath(root_fd.get(), c.relative, c.create);
    if (c.error == 0) {
      EXPECT_TRUE(opened.has_value()) << c.relative << ": " << opened.error().text();
    } else {
      ASSERT_FALSE(opened.has_value()) << c.relative;
      EXPECT_EQ(opened.error().number, c.error) << c.relative << ": " << opened.error().text();
    }
  }
  EXPECT_TRUE(std::filesystem::is_directory(root / "a" / "new" / "deeper"));
  EXPECT_FALSE(std::filesystem::exists(outside / "x" / "made"));
}

}  // namespace
}  // namespace corvane::platform
