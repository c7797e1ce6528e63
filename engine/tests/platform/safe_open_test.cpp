// Folders below the engine home are reached without following a link someone planted in any
// of them, not only in the last one.
#include "platform/safe_open.h"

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

}  // namespace
}  // namespace corvane::platform
