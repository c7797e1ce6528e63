/*
 * Turns published JSON into a test configuration; unreadable text records a non-fatal failure and
 * yields an empty configuration instead.
 */
#include "serve/artery/artery_home.h"

#include <gtest/gtest.h>

namespace corvane::serve::boot::testing {

published_config::ResolvedConfig config_from(std::string_view json_text) {
  auto config = published_config::read_resolved_config(json_text);
  EXPECT_TRUE(config) << config.error().display();
  return config ? *config : published_config::ResolvedConfig{};
}

}  // namespace corvane::serve::boot::testing
