/*
 * Pins the table of built-in role models and the lookups over it. One set of checks fixes the row
 * order and the exact-case role lookup, another the wider lookup that also takes a file name, and
 * a third the names found among a JSON document's string values. The last turns approximate sizes
 * into bytes and derives the daemon's memory floor from the largest row, so a changed row size can
 * move both.
 */
#include "model/builtin_role_models.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace corvane::model {
namespace {

TEST(BuiltinRoleModels, EightRowsInTableOrder) {
  auto rows = default_local_models();
  std::vector<std::string> roles;
  for (const auto& row : rows) roles.emplace_back(row.role);
  EXPECT_EQ(roles, (std::vector<std::string>{"chat", "coding", "planner", "summarization", "classify",
                                             "semantic-mapping", "guardrail", "reviewer"}));
  const auto* planner = default_local_model("planner");
  ASSERT_TRUE(planner);
  EXPECT_EQ(planner->file, "Qwen2.5-7B-Instruct-Q4_K_M.gguf");
  EXPECT_EQ(planner->approx_size_gb, 4.5);
  EXPECT_FALSE(default_local_model("Planner"));
  // Rows that share a file share its repository and size label.
  for (const auto& a : rows) {
    for (const auto& b : rows) {
      if (a.file == b.file) {
        EXPECT_EQ(a.size_label, b.size_label) << a.file;
        EXPECT_EQ(a.repo, b.repo) << a.file;
      }
    }
  }
}

TEST(BuiltinRoleModels, LookupByRoleOrFileTakesTheFirstRow) {
  struct Case {
    const char* name;
    const char* role;  // nullptr: no row
  };
  const Case cases[] = {
      {"reviewer", "reviewer"},
      {"gemma-3-4b-it-Q4_K_M.gguf", "chat"},
      {"qwen2.5-coder-3b-instruct-q4_k_m.gguf", "coding"},
      {"Qwen2.5-0.5B-Instruct-Q4_K_M.gguf", "classify"},
      {"semantic-mapping", "semantic-mapping"},
      {"executor", "coding"},  // a planned turn's nodes run on the coding model
      {"Executor", nullptr},
      {"Chat", nullptr},
      {"", nullptr},
      {"embedder", nullptr},
  };
  for (const auto& c : cases) {
    const auto* row = builtin_model_for(c.name);
    // A null role marks a name that must find no row; the loop moves on here because a null
    // pointer can't be compared with a row's role.
    if (!c.role) {
      EXPECT_FALSE(row) << c.name;
      continue;
    }
    ASSERT_TRUE(row) << c.name;
    EXPECT_EQ(row->role, c.role) << c.name;
  }
  // The daemon's lookup matches roles only.
  EXPECT_FALSE(default_local_model("gemma-3-4b-it-Q4_K_M.gguf"));
}

TEST(BuiltinRoleModels, ReferencedNamesInWalkOrder) {
  struct Case {
    const char* document;
    std::vector<std::string> names;
  };
  // In the first case the walk meets "embedder", then "chat" under "b", then the object inside
  // "a", and the second "chat" adds nothing. Object keys don't count, and text that isn't one
  // complete JSON document yields an empty list.
  const Case cases[] = {
      // The last child first at every level; "chat" once; "embedder" is no row.
      {R"({"a": ["chat", {"x": "Qwen2.5-7B-Instruct-Q4_K_M.gguf"}], "b": "chat", "c": "embedder"})",
       {"chat", "Qwen2.5-7B-Instruct-Q4_K_M.gguf"}},
      {R"(["coding", ["reviewer", "gemma-3-4b-it-Q4_K_M.gguf"]])", {"gemma-3-4b-it-Q4_K_M.gguf", "reviewer", "coding"}},
      {R"({"z": 1, "y": "planner", "x": null})", {"planner"}},
      {R"({"chat": 1, "coding": {"planner": true}})", {}},
      {R"({"chat": "Chat"})", {}},
      {"not json", {}},
      {R"(["chat"] trailing)", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(collect_referenced_builtin_models(c.document), c.names) << c.document;
}

TEST(BuiltinRoleModels, ResidentEstimatesAndTheDaemonMemoryFloor) {
  struct Case {
    const char* role;
    std::uint64_t bytes;
  };
  // Sizes are in GiB and the product is cut to whole bytes: 0.4 * 1,073,741,824 = 429,496,729.6
  // gives 429,496,729.
  const Case cases[] = {
      {"chat", 2'684'354'560},   {"coding", 2'147'483'648},        {"planner", 4'831'838'208},
      {"summarization", 1'073'741'824}, {"classify", 429'496'729}, {"guardrail", 429'496'729},
  };
  for (const auto& c : cases) {
    const auto* row = default_local_model(c.role);
    ASSERT_TRUE(row) << c.role;
    EXPECT_EQ(builtin_resident_bytes(*row), c.bytes) << c.role;
  }
  BuiltinRoleModel odd{"x", "", "", "", "", -1.0};
  EXPECT_EQ(builtin_resident_bytes(odd), 0u);
  // A negative size clamps to 0 above, and one past 64 bits clamps to the maximum; a plain cast of
  // 1e30 GiB would be undefined behaviour.
  odd.approx_size_gb = 1e30;
  EXPECT_EQ(builtin_resident_bytes(odd), std::numeric_limits<std::uint64_t>::max());
  // The planner (4.5 GiB) is the largest row; the floor adds 1 GiB of headroom.
  EXPECT_EQ(daemon_memory_floor_bytes(), 5'905'580'032u);
  for (const auto& row : default_local_models()) EXPECT_LE(builtin_resident_bytes(row) + (1u << 30), daemon_memory_floor_bytes());
}

}  // namespace
}  // namespace corvane::model
