// The process's current published configuration: what the boot installed for this engine home
// answers before the cache file, and only a process that installed nothing reads the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/seams.h"
#include "published_config/config_cache.h"
#include "published_config/current_config.h"
#include "support/temp_dir.h"

namespace corvane::published_config {
namespace {

ResolvedConfig config_named(std::string id) {
  ResolvedConfig config;
  config.config_id = std::move(id);
  config.version = "1";
  return config;
}

TEST(CurrentConfig, TheInstalledConfigurationOfThisHomeAnswersBeforeTheCacheFile) {
  testing::TempDir dir;
  const std::string home_a = (dir.path() / "a").string();
  const std::string home_b = (dir.path() / "b").string();
  struct Row {
    const char* name;
    std::string home;
    std::function<void()> arrange;       // in `home`, before the read
    std::optional<std::string> answers;  // the config id read, none for no configuration
  };
  const std::vector<Row> rows = {
      {"nothing installed, nothing cached", home_a, [] {}, std::nullopt},
      {"nothing installed: the cache file", home_a,
       [] { write_config_cache("k", 1, "", config_named("from-file")); }, "from-file"},
      {"installed while the file holds another", home_a, [] { install_current_config(config_named("served")); },
       "served"},
      {"installed, the cache path a folder (a home that cannot be written)", home_a,
       [] {
         std::filesystem::remove(config_cache_path());
         std::filesystem::create_directories(config_cache_path() / "in-the-way");
         install_current_config(config_named("served-again"));
       },
       "served-again"},
      {"installed as nothing resolved, while a file remains", home_a,
       [] {
         std::filesystem::remove_all(config_cache_path());
         write_config_cache("k", 1, "", config_named("stale"));
         install_current_config(std::nullopt);
       },
       std::nullopt},
      {"another home: its own cache file, not what was installed for the first", home_b,
       [] { write_config_cache("k", 1, "", config_named("b-file")); }, "b-file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedEnv home("CORVANE_HOME", row.home);
    row.arrange();
    auto current = current_published_config();
    if (!row.answers) {
      EXPECT_EQ(current, nullptr);
      continue;
    }
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->config_id, *row.answers);
  }
}

}  // namespace
}  // namespace corvane::published_config
