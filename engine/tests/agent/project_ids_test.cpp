#include "agent/learning/project_ids.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace corvane::agent {
namespace {

using memory::PatternAction;

// Expected ids come from `/usr/bin/python3`'s own SipHash-1-3 under PYTHONHASHSEED=0:
// hash(b"".join(pieces) + struct.pack("<Q", counter)) % 2**64, low 32 bits in hex, with the
// pieces and the rotated running length taken from the path as the id's component form says.
TEST(ProjectIdForPath, MatchesPythonsSipHashOfTheComponentForm) {
  struct Case {
    std::string path;
    std::string id;
  };
  const std::vector<Case> cases = {
      {"/no/such/dir", "proj_9fc115ec"},
      {"/no/such/dir/", "proj_9fc115ec"},
      {"/no/such/./dir", "proj_9fc115ec"},
      {"/no//such/dir/.", "proj_9fc115ec"},
      {"/corvane-nonexistent/a/b/c", "proj_46d8d4e4"},
      {"/no/such/dir/x y", "proj_1ae7412a"},
      {"/no/such/dir56", "proj_005cdefd"},  // leading zeros kept
      {"/", "proj_58c79e45"},
  };
  for (const auto& c : cases) EXPECT_EQ(learning::project_id_for_path(c.path), c.id) << c.path;
}

TEST(ProjectIdForPath, ALinkAndItsTargetShareTheId) {
  corvane::testing::TempDir dir;
  std::filesystem::create_directories(dir / "real");
  std::filesystem::create_directory_symlink(dir / "real", dir / "link");
  EXPECT_EQ(learning::project_id_for_path((dir / "link").string()),
            learning::project_id_for_path((dir / "real").string()));
  EXPECT_EQ(learning::project_id_for_path((dir / "real").string() + "/"),
            learning::project_id_for_path((dir / "real").string()));
  std::string id = learning::project_id_for_path((dir / "real").string());
  EXPECT_EQ(learning::agent_id_for_path((dir / "real").string()), "agent_" + id.substr(5));
  EXPECT_EQ(learning::memory_scope_key((dir / "real").string(), 0), id);
  EXPECT_EQ(learning::memory_scope_key((dir / "real").string(), 1), "agent_" + id.substr(5));
}

TEST(WordJaccard, CountsDistinctCaseSensitiveWords) {
  struct Case {
    std::string a;
    std::string b;
    float similarity;
  };
  const std::vector<Case> cases = {
      {"", "", 1.0f},
      {"", "a", 0.0f},
      {"  ", "\t", 0.0f},
      {"a b c", "b c d", 0.5f},
      {"a a b c", "b c d d", 0.5f},
      {"Deploy now", "deploy now", 1.0f / 3.0f},
      {"same text", "same text", 1.0f},
      {"x  y", "y x", 1.0f},
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(learning::word_jaccard(c.a, c.b), c.similarity) << c.a << " | " << c.b;
}

TEST(PatternActionIsSubstantive, ByActionKindAndWordCount) {
  auto pattern = [](PatternAction action) {
    memory::BehaviorPattern p;
    p.action = std::move(action);
    return p;
  };
  EXPECT_TRUE(learning::pattern_action_is_substantive(pattern({PatternAction::InvokeTool{"x", json::Value()}})));
  EXPECT_FALSE(learning::pattern_action_is_substantive(pattern({PatternAction::ApplySkill{"s"}})));
  EXPECT_FALSE(learning::pattern_action_is_substantive(pattern({PatternAction::HintAgent{"three words only"}})));
  EXPECT_TRUE(learning::pattern_action_is_substantive(pattern({PatternAction::HintAgent{"now four words here"}})));
  EXPECT_FALSE(
      learning::pattern_action_is_substantive(pattern({PatternAction::AppendInstruction{"use  tabs\tplease"}})));
  EXPECT_TRUE(
      learning::pattern_action_is_substantive(pattern({PatternAction::AppendInstruction{"always use tabs please"}})));
}

TEST(BeginEpisode, StartsEmptyAndInProgress) {
  memory::MemoryEpisode episode = learning::begin_episode("cli", "build it");
  EXPECT_EQ(episode.source, "cli");
  EXPECT_EQ(episode.task, "build it");
  EXPECT_TRUE(episode.actions.empty());
  EXPECT_FALSE(episode.scope.has_value());
  EXPECT_TRUE(std::holds_alternative<memory::EpisodeOutcome::InProgress>(episode.outcome.state));
  EXPECT_NE(episode.started_at, WallTime{});
}

}  // namespace
}  // namespace corvane::agent
