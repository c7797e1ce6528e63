#pragma once
// A private engine home for one boot-step test, with every status line captured. The
// variables the steps read are cleared for the length of the test, so a developer's own
// settings never leak in.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/seams.h"
#include "core/status_line.h"
#include "published_config/config_cache.h"
#include "published_config/config_document.h"
#include "support/temp_dir.h"

namespace corvane::serve::boot::testing {

class ArteryHome {
 public:
  // The captured lines as they reach standard error ("corvane: " included).
  std::vector<std::string> lines() const { return capture_.lines(); }
  // The captured lines that begin with `prefix`.
  std::vector<std::string> lines_starting(std::string_view prefix) const {
    std::vector<std::string> kept;
    for (auto& line : lines()) {
      if (line.starts_with(prefix)) kept.push_back(line);
    }
    return kept;
  }
  // Stores `config` as the last-good cached configuration.
  void cache(const published_config::ResolvedConfig& config) const {
    published_config::write_config_cache(config.config_id, 1, "", config);
  }

  const corvane::testing::TempDir& dir() const { return dir_; }

 private:
  corvane::testing::TempDir dir_;
  ScopedEnv home_{"CORVANE_HOME", dir_.path().string()};
  ScopedEnv config_state_{"CORVANE_CONFIG_DIR", std::nullopt};
  ScopedEnv loops_{"CORVANE_LOOPS_DIR", std::nullopt};
  ScopedEnv missions_{"CORVANE_MISSIONS_DIR", std::nullopt};
  ScopedEnv media_{"CORVANE_MEDIA_ENDPOINT", std::nullopt};
  ScopedEnv apply_{"CORVANE_CONFIG_APPLY", std::nullopt};
  ScopedEnv no_embedded_{"CORVANE_NO_EMBEDDED", std::nullopt};
  ScopedEnv default_config_{"CORVANE_DEFAULT_CONFIG", std::nullopt};
  ScopedEnv config_id_{"CORVANE_CONFIG_ID", std::nullopt};
  ScopedStatusCapture capture_;
};

// A configuration read from its published JSON text; fails the test when it does not read.
published_config::ResolvedConfig config_from(std::string_view json_text);

}  // namespace corvane::serve::boot::testing
