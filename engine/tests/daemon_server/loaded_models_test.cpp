// The loaded-model table: eviction plans, the memory budget with its floor, the size texts, and
// loads and unloads through dispatch on the mock and the local engine.

#include <gtest/gtest.h>

#include "core/seams.h"
#include "daemon_server/dispatch.h"
#include "daemon_server/loaded_models.h"
#include "daemon_server/local_engine.h"
#include "daemon_server/mock_engine.h"
#include "support/scripted_model_client.h"

namespace corvane::daemon_server {
namespace {

// The 64-bit literal keeps products such as 100 * kGiB from overflowing.
constexpr std::uint64_t kGiB = 1ull << 30;

// A smaller last_used means used longer ago, so that entry is the first candidate for eviction.
LoadedModelEntry entry(std::string key, std::uint64_t bytes, std::uint64_t last_used, bool pinned = false) {
  return {std::move(key), bytes, last_used, pinned};
}

TEST(LoadedModels, EvictionPlans) {
  struct Row {
    std::string name;
    std::uint64_t need;
    std::uint64_t budget;
    std::vector<LoadedModelEntry> entries;
    EvictionPlan plan;
  };
  // In "the older goes", 4 needed plus 8 loaded is 12 GiB against 10, and dropping A leaves 8. In
  // "both go", 15 falls to 11 and then to 7. The stamp decides, not the place in the list, which
  // is why B is listed first in one row. Pinned sizes count towards the total but are never
  // offered. A need above the whole budget is TooLarge whatever is loaded, while a need equal to
  // it fits.
  const std::vector<Row> rows = {
      {"fits beside the rest", 2 * kGiB, 10 * kGiB, {entry("A", 4 * kGiB, 1), entry("B", 4 * kGiB, 2)}, NoEviction{}},
      {"the older goes", 4 * kGiB, 10 * kGiB, {entry("B", 4 * kGiB, 2), entry("A", 4 * kGiB, 1)}, Evict{{"A"}}},
      {"both go", 7 * kGiB, 10 * kGiB, {entry("A", 4 * kGiB, 1), entry("B", 4 * kGiB, 2)}, Evict{{"A", "B"}}},
      {"pinned stay", 4 * kGiB, 10 * kGiB, {entry("A", 4 * kGiB, 1, true), entry("B", 4 * kGiB, 2, true)},
       CannotMakeRoom{}},
      {"a pinned one counts but never goes", 4 * kGiB, 10 * kGiB,
       {entry("A", 4 * kGiB, 1, true), entry("B", 4 * kGiB, 2)}, Evict{{"B"}}},
      {"too large", kGiB + kGiB / 2, kGiB, {}, TooLarge{kGiB + kGiB / 2, kGiB}},
      {"exactly the budget", kGiB, kGiB, {}, NoEviction{}},
      {"sizes that would overflow", 1, 10, {entry("A", ~0ull, 1), entry("B", ~0ull, 2)}, Evict{{"A"}}},
  };
  for (const auto& row : rows) EXPECT_EQ(plan_model_evictions(row.need, row.budget, row.entries), row.plan) << row.name;
}

TEST(LoadedModels, BudgetAndSizeTexts) {
  struct Row {
    std::uint64_t host;
    std::uint8_t pct;
    std::uint64_t budget;
  };
  // The share is computed by dividing by 100 first and then multiplying, so the remainder is lost:
  // 64 GiB gives 687'194'767 * 10 = 6'871'947'670. Results below 5.5 GiB are raised to that floor,
  // even for a host of 1099 bytes.
  const Row rows[] = {
      {16 * kGiB, 10, 5'905'580'032},  {64 * kGiB, 10, 6'871'947'670}, {16 * kGiB, 100, 17'179'869'100},
      {1099, 10, 5'905'580'032},       {16 * kGiB, 1, 5'905'580'032},
  };
  for (const auto& row : rows) EXPECT_EQ(memory_budget_bytes(row.host, row.pct), row.budget) << row.host;
  // "MB" in these texts means 1024 * 1024 bytes, so 1.5 GiB prints as 1536.
  EXPECT_EQ(too_large_message("big", kGiB + kGiB / 2, kGiB),
            "model 'big' needs 1536 MB but the budget is 1024 MB \xe2\x80\x94 refused (external model recommended for "
            "heavy modalities like video)");
  EXPECT_EQ(cannot_make_room_message("m", 10 * kGiB),
            "model 'm' does not fit the 10240 MB memory budget and no idle model can be evicted");
  // One byte short of a full unit counts as 0: sizes are cut down, not rounded.
  EXPECT_EQ(whole_mb(1'048'575), 0u);
}

TEST(LoadedModels, TableStampsAndCounts) {
  LoadedModelTable table;
  // Each record or touch takes the next stamp: A gets 1, B gets 2, and touching A moves it to 3.
  // Touching an absent key adds no entry.
  table.record_loaded_model("A", 5, false);
  table.record_loaded_model("B", 7, true);
  table.touch_loaded_model("A");
  table.touch_loaded_model("absent");
  auto listed = table.list_loaded_models();
  // Sorted by key so that the comparison does not depend on the order in which the table lists its
  // entries.
  std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.hash < b.hash; });
  EXPECT_EQ(listed, (std::vector<LoadedModelEntry>{entry("A", 5, 3), entry("B", 7, 2, true)}));
  EXPECT_EQ(table.loaded_models_rss_total(), 12u);
  // Only entries actually removed are counted, so the absent key does not raise the total. An
  // explicit removal, as for B below, is not an eviction and leaves the counter alone.
  table.evict_loaded_models({"A", "absent"});
  EXPECT_EQ(table.evictions(), 1u);
  EXPECT_TRUE(table.remove_loaded_model("B"));
  EXPECT_FALSE(table.remove_loaded_model("B"));
  EXPECT_EQ(table.evictions(), 1u);
}

// Sends one request straight through the dispatcher and keeps only the body of the answer, so the
// tests need no socket.
daemon::RespBody loaded_ask(DaemonServerState& state, daemon::ReqBody body) {
  return dispatch_request(state, 1, {1, std::move(body)}).body;
}

TEST(LoadedModels, LoadsOnTheLocalEngineFollowTheBudget) {
  // Has to hold for the whole test. Without it the planner role would load the 2 GiB coding model,
  // which fits beside chat, and nothing would be evicted.
  ScopedEnv planner("CORVANE_PLANNER_7B", "1");
  auto engine = std::make_shared<LocalLmdEngine>(std::make_shared<testing::ScriptedModelClient>(),
                                                 embeddings::InProcessEmbedder());
  auto state = new_daemon_server_state(engine, 16 * kGiB);
  daemon::AttachRequest attach;
  attach.caps = {10, 10, 10};
  loaded_ask(*state, attach);

  EXPECT_EQ(loaded_ask(*state, daemon::LoadModelRequest{daemon::ModelSpec::role("chat")}),
            daemon::RespBody(daemon::ModelLoadedReply{"chat"}));
  // 2.5 GiB + 4.5 GiB exceed the 5.5 GiB floor: the idle chat model makes room.
  EXPECT_EQ(loaded_ask(*state, daemon::LoadModelRequest{daemon::ModelSpec::role("planner")}),
            daemon::RespBody(daemon::ModelLoadedReply{"planner"}));
  auto stats = std::get<daemon::StatsReply>(loaded_ask(*state, daemon::StatsRequest{})).stats;
  // The role is empty although the model was loaded by role, because a table entry keeps the key,
  // size, stamp and pin but no role.
  EXPECT_EQ(stats.loaded_models, (std::vector<daemon::LoadedModel>{{"planner", std::nullopt, 4'831'838'208}}));
  EXPECT_EQ(stats.evictions, 1u);
  EXPECT_EQ(stats.mem_budget_bytes, 5'905'580'032u);
}

TEST(LoadedModels, RepeatedLoadsAndRoleUnloadsOnTheMock) {
  auto state = new_daemon_server_state(std::make_shared<MockLmdEngine>(), 16 * kGiB);
  ASSERT_EQ(loaded_ask(*state, daemon::LoadModelRequest{daemon::ModelSpec::role("chat")}),
            daemon::RespBody(daemon::ModelLoadedReply{"mock-chat"}));
  loaded_ask(*state, daemon::LoadModelRequest{daemon::ModelSpec::hash("h1")});
  // A loaded key is touched without a budget check, even when the table is over budget.
  {
    std::lock_guard lock(state->loaded_models_mutex);
    state->loaded_models.record_loaded_model("huge", 100 * kGiB, true);
  }
  EXPECT_EQ(loaded_ask(*state, daemon::LoadModelRequest{daemon::ModelSpec::role("chat")}),
            daemon::RespBody(daemon::ModelLoadedReply{"mock-chat"}));
  // With the pinned 100 GiB entry in place, dropping both idle models would still not bring the
  // total under 5632 MB. The load is refused as a whole and evicts nothing, which is why h1 is
  // still there at the end.
  EXPECT_EQ(loaded_ask(*state, daemon::LoadModelRequest{daemon::ModelSpec::hash("h2")}),
            daemon::RespBody(daemon::ErrorReply{"model 'h2' does not fit the 5632 MB memory budget and no idle model "
                                                "can be evicted"}));
  EXPECT_EQ(state->queue_depth.load(), 0u + 1u);
  // As a role, "h1" resolves to the key "mock-h1", which is not loaded. The reply is still a
  // success, and the model loaded under the hash h1 stays.
  EXPECT_EQ(loaded_ask(*state, daemon::UnloadModelRequest{daemon::ModelSpec::role("h1")}),
            daemon::RespBody(daemon::ModelUnloadedReply{}));
  // The role resolves to "mock-chat", the key it was loaded under, so this one does leave the
  // table.
  EXPECT_EQ(loaded_ask(*state, daemon::UnloadModelRequest{daemon::ModelSpec::role("chat")}),
            daemon::RespBody(daemon::ModelUnloadedReply{}));
  std::lock_guard lock(state->loaded_models_mutex);
  EXPECT_TRUE(state->loaded_models.is_model_loaded("h1"));
  EXPECT_FALSE(state->loaded_models.is_model_loaded("mock-chat"));
}

}  // namespace
}  // namespace corvane::daemon_server
