#pragma once
// A configuration directory of its own for tests that read and write plugins.json.

#include <filesystem>
#include <string>

#include "core/seams.h"
#include "support/temp_dir.h"

namespace corvane::invocation::plugins {

struct ConfigDirFixture {
  corvane::testing::TempDir dir;
  std::filesystem::path config = dir.path() / "config";
  ScopedEnv config_env{"CORVANE_CONFIG_DIR", config.string()};

  std::filesystem::path plugins_file() const { return config / "plugins.json"; }
  void write_plugins(const std::string& text) const { corvane::testing::write_text(plugins_file(), text); }
  std::string read_plugins() const { return corvane::testing::read_text(plugins_file()); }
};

}  // namespace corvane::invocation::plugins
