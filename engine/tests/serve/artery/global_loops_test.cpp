/*
 * Feeds published configurations to ingest_global_loops and checks which definitions reach the
 * loop store, which lines are printed and where files are written. An ArteryHome has to exist
 * before the ingest, because the store's folder and the captured lines both belong to it. loop()
 * writes the JSON of one definition, config_from reads the surrounding text into a configuration,
 * and stored_ids() reopens the store to read the result back.
 */
#include "serve/boot/state_phase.h"

#include <gtest/gtest.h>

#include "loops/loop_store.h"
#include "serve/artery/artery_home.h"

namespace corvane::serve::boot {
namespace {

using testing::ArteryHome;
using testing::config_from;

// Doubled braces are fmt's escape for a literal brace. The arguments are pasted in without JSON
// escaping, so they must not contain quotes or backslashes.
std::string loop(std::string_view id, std::string_view request = "check it") {
  return fmt::format(R"({{"id": "{}", "name": "Loop {}", "request": "{}", "termination": {{"maxIterations": 3}}}})", id,
                     id, request);
}

// A store that cannot be opened gives the same empty list as a store with no loops, so an empty
// result alone does not show that the store was opened.
std::vector<std::string> stored_ids() {
  auto store = loops::open_loop_store(loops::loops_dir());
  std::vector<std::string> ids;
  if (!store) return ids;
  for (const auto& def : loops::list_loop_defs(*store)) ids.push_back(def.id);
  return ids;
}

TEST(ArteryGlobalLoops, BothShapesIngestTheSameDefinitions) {
  const std::string list = fmt::format("[{}, {}]", loop("a"), loop("b"));
  // A bare array and an object with a globalLoops array are accepted. A "loops" key, a globalLoops
  // that is not an array, and null store nothing and print nothing.
  const struct {
    std::string global_loops;
    std::vector<std::string> ids;
  } rows[] = {
      {list, {"a", "b"}},
      {fmt::format(R"({{"globalLoops": {}}})", list), {"a", "b"}},
      {fmt::format(R"({{"loops": {}}})", list), {}},
      {R"({"globalLoops": {"a": 1}})", {}},
      {"null", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.global_loops);
    // A new home for each row keeps one row's loops and lines out of the next row's counts.
    ArteryHome home;
    ingest_global_loops(config_from(fmt::format(R"({{"configId": "c", "globalLoops": {}}})", row.global_loops)));
    EXPECT_EQ(stored_ids(), row.ids);
    EXPECT_TRUE(std::filesystem::is_directory(home.dir().path() / "loops" / "defs")) << "a served config opens the store";
    EXPECT_EQ(home.lines().size(), row.ids.empty() ? 0u : 1u);
  }
}

TEST(ArteryGlobalLoops, CountsOnlyWhatWasSavedAndTheLaterOfTwoIdsWins) {
  ArteryHome home;
  // Of the five entries, b has no request and 7 is no object, so both are dropped without a line.
  // The saves are a, c and a again, which makes the count 3 although two ids remain.
  auto config = config_from(fmt::format(R"({{"configId": "c", "globalLoops": [{}, {}, {}, {}, 7]}})", loop("a", "first"),
                                        R"({"id": "b", "name": "B", "termination": {"maxIterations": 3}})",
                                        loop("c"), loop("a", "second")));
  ingest_global_loops(config);
  EXPECT_EQ(home.lines(), std::vector<std::string>{"corvane: global loops — 3 definition(s) ingested from config"});
  EXPECT_EQ(stored_ids(), (std::vector<std::string>{"a", "c"}));
  auto store = loops::open_loop_store(loops::loops_dir());
  ASSERT_TRUE(store);
  EXPECT_EQ(loops::load_loop_def(*store, "a")->request, "second");
}

// A repeated id replaces the earlier definition, but a different id that lands on the same file is
// refused. The refusal prints its own warning before the summary and is left out of the count.
TEST(ArteryGlobalLoops, ALoopSharingAnotherLoopsFileIsRefusedWithAWarning) {
  ArteryHome home;
  ingest_global_loops(config_from(fmt::format(R"({{"configId": "c", "globalLoops": [{}, {}]}})",
                                              loop("nightly/report", "first"), loop("nightly_report", "second"))));
  EXPECT_EQ(stored_ids(), std::vector<std::string>{"nightly/report"});
  auto store = loops::open_loop_store(loops::loops_dir());
  ASSERT_TRUE(store);
  EXPECT_EQ(loops::load_loop_def(*store, "nightly/report")->request, "first") << "the first loop is not replaced";
  const auto lines = home.lines();
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(lines[0].ends_with("corvane: global loops — loop 'nightly_report' not ingested: loop 'nightly_report' "
                                 "shares its file with loop 'nightly/report'"))
      << lines[0];
  EXPECT_EQ(lines[1], "corvane: global loops — 1 definition(s) ingested from config");
}

TEST(ArteryGlobalLoops, ThreeLoopsOneWithoutItsRequestPrintTwo) {
  ArteryHome home;
  ingest_global_loops(config_from(fmt::format(R"({{"configId": "c", "globalLoops": [{}, {}, {}]}})", loop("a"),
                                              R"({"id": "b", "name": "B", "termination": {"maxIterations": 3}})",
                                              loop("c"))));
  EXPECT_EQ(home.lines(), std::vector<std::string>{"corvane: global loops — 2 definition(s) ingested from config"});
}

// Joined unchanged to loops/defs, "../escape" would end up as loops/escape.json and "nested/deep"
// in a subfolder. The walk reports both cases, since a .json file's parent must be exactly defs.
// The count of 2 shows that such ids are stored, not refused.
TEST(ArteryGlobalLoops, IdsStayInsideTheDefinitionsFolder) {
  ArteryHome home;
  ingest_global_loops(config_from(fmt::format(R"({{"configId": "c", "globalLoops": [{}, {}]}})", loop("../escape"),
                                              loop("nested/deep"))));
  auto root = home.dir().path() / "loops";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.dir().path())) {
    if (entry.is_regular_file() && entry.path().extension() == ".json" && entry.path().parent_path() != root / "defs") {
      ADD_FAILURE() << "written outside defs: " << entry.path();
    }
  }
  EXPECT_EQ(home.lines(), std::vector<std::string>{"corvane: global loops — 2 definition(s) ingested from config"});
}

// Without a configuration the store is not even opened, so no folder appears. A configuration with
// no usable loops does create it, as the first test checks.
TEST(ArteryGlobalLoops, NoServedConfigurationTouchesNothing) {
  ArteryHome home;
  ingest_global_loops(std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(home.dir().path() / "loops"));
  EXPECT_TRUE(home.lines().empty());
}

}  // namespace
}  // namespace corvane::serve::boot
