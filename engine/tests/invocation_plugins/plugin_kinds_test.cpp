/*
 * Checks that reading plugin kinds keeps input order and duplicates, skips a number and words that
 * match no kind exactly, and can end up empty.
 */
#include "core/json.h"
#include "invocation/plugins/plugin_kinds.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::invocation::plugins {
namespace {

TEST(PluginKinds, ReadsKnownKindsInOrder) {
  EXPECT_EQ(collect_plugin_kinds({"gate", "Gate", 3, "observe", "gate"}),
            (std::vector<PluginCapability>{PluginCapability::Gate, PluginCapability::Observe, PluginCapability::Gate}));
  EXPECT_TRUE(collect_plugin_kinds({"x"}).empty());
}

}  // namespace
}  // namespace corvane::invocation::plugins
