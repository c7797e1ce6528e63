#include "published_config/state/memory_orchestrator.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvane::published_config::state {
namespace {

// Records every clear and save in call order; the saves named in `failing` fail.
class RecordingClears final : public EmptyMemoryOrchestrator {
 public:
  explicit RecordingClears(std::vector<std::string> failing) : failing_(std::move(failing)) {}

  void clear_semantic_facts() override { calls.push_back("clear facts"); }
  void clear_prompt_variants() override { calls.push_back("clear variants"); }
  void clear_behavior_patterns() override { calls.push_back("clear patterns"); }
  void clear_playbooks() override { calls.push_back("clear playbooks"); }
  Result<void> save_behavior_patterns() override { return save("save patterns"); }
  Result<void> save_playbooks() override { return save("save playbooks"); }
  Result<void> save_semantic_facts() override { return save("save facts"); }
  Result<void> save_prompt_variants() override { return save("save variants"); }

  std::vector<std::string> calls;

 private:
  // Records the call whether or not it fails, so a failed save still shows in `calls`. The lookup
  // has to come first, because the push moves `call` away and a later search would compare an
  // unspecified string.
  Result<void> save(std::string call) {
    const bool fails = std::find(failing_.begin(), failing_.end(), call) != failing_.end();
    calls.push_back(std::move(call));
    if (fails) return fail(EngineError::io("write: disk full"));
    return {};
  }

  std::vector<std::string> failing_;
};

TEST(MemoryOrchestratorClear, EmptiesEachStoreInTurnAndAFailedSaveDoesNotStopTheRest) {
  const std::vector<std::string> order = {"clear facts",    "clear variants", "clear patterns", "save patterns",
                                          "clear playbooks", "save playbooks", "save facts",     "save variants"};
  // The same eight calls are expected for every set, from no failure to two at once. With "save
  // playbooks" and "save facts" failing, the sixth and seventh calls fail and "save variants" must
  // still follow as the eighth.
  for (const auto& failing : std::vector<std::vector<std::string>>{
           {}, {"save patterns"}, {"save playbooks", "save facts"}, {"save variants"}}) {
    RecordingClears memory(failing);
    clear_memory_stores(memory);
    EXPECT_EQ(memory.calls, order) << failing.size();
  }
}

TEST(MemoryOrchestratorClear, TheStandInHoldsNothingAndSavesWithoutWriting) {
  auto memory = empty_memory_orchestrator_factory()();
  ASSERT_NE(memory, nullptr);
  memory->attach_memory_dir("/nonexistent/memory");
  memory->push_working_memory("cli", WorkingMemoryItem{"t", "c", std::nullopt, {}, kWorkingItemPattern});
  MemoryEpisode episode;
  episode.actions.push_back({PatternAction::HintAgent{"use four words here"}});
  EXPECT_TRUE(memory->observe_turn_patterns(episode).empty());
  EXPECT_TRUE(memory->list_behavior_patterns().empty());
  EXPECT_TRUE(memory->list_playbooks().empty());
  EXPECT_EQ(memory->render_semantic_facts("proj_00000000"), "");
  EXPECT_TRUE(memory->established_fact_statements(std::nullopt).empty());
  clear_memory_stores(*memory);
  EXPECT_TRUE(memory->save_behavior_patterns().has_value());
  EXPECT_FALSE(std::filesystem::exists("/nonexistent/memory"));
}

}  // namespace
}  // namespace corvane::published_config::state
