/*
 * These tests choose a specialist by score and check the pick, the fallback to the generic one and
 * the list of near misses. Catalogues are built through add_specialist, with vectors along a
 * single axis, so that the vector part of a score can be read straight from the table. The first
 * test varies vectors and leaves the signals empty, the second does the reverse, and the last
 * drives the near-miss walk on rankings made by hand.
 */
#include "pipeline/specialists/specialist_selection.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "pipeline/specialist_fixtures.h"

namespace corvane::pipeline::specialists {
namespace {

using invocation::targets::MinimumScores;
using testing::axis_vector;
using testing::profile_for;
using List = std::vector<std::string>;

// NaN compares false with everything, so it can upset both the ordering and a check against a
// minimum.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Entry {
  std::string id;
  // No value means that the profile is added without a vector, which differs from a vector of
  // zeros.
  std::optional<float> along_axis;  // the stored vector: 1024 elements, this value at element 0
  Signals signals = {};
  // The minimums are looked up by this class, so the default must match the "code-debug" key used
  // in the rows.
  std::string operation_class = "code-debug";
};

// A refused entry is recorded as a test failure here, so a mistyped row does not pass as a smaller
// catalogue.
SpecialistCatalog catalog_of(const std::vector<Entry>& entries) {
  SpecialistCatalog catalog;
  for (const Entry& entry : entries) {
    std::vector<float> vector = entry.along_axis ? axis_vector(0, *entry.along_axis) : std::vector<float>{};
    EXPECT_EQ(add_specialist(catalog, profile_for(entry.id, entry.operation_class, entry.signals), std::move(vector)),
              std::nullopt);
  }
  return catalog;
}

List near_miss_ids(const invocation::targets::Selection& selection) {
  List ids;
  for (const auto& miss : selection.near_misses) ids.push_back(miss.specialist_id);
  return ids;
}

// Against a query of 1 on axis 0, an entry's score is its stored value; vectors are not
// normalised, or 0.31 would score 1. In the second row 0.31 misses the default minimum of 0.32, so
// the generic agent is chosen; the best is left out of the near misses and b, c and d fill the
// three places. A NaN entry ranks ahead of 0.9 and cannot be taken, so that row falls back and
// lists sa.code.a.
TEST(SpecialistSelection, PicksFallsBackAndListsNearMisses) {
  const std::vector<float> query = axis_vector(0);
  const struct {
    std::string name;
    std::vector<Entry> entries;
    std::vector<float> query;
    MinimumScores minimums;
    std::string chosen;
    bool fallback;
    List near_misses;
  } rows[] = {
      {"empty catalogue", {}, query, {}, "sa.generic.agent", true, {}},
      {"best below 0.32 falls back; it is no near miss",
       {{"sa.code.a", 0.31f}, {"sa.code.b", 0.30f}, {"sa.code.c", 0.29f}, {"sa.code.d", 0.28f}, {"sa.code.e", 0.27f},
        {"sa.generic.agent", 0.1f}},
       query, {}, "sa.generic.agent", true, {"sa.code.b", "sa.code.c", "sa.code.d"}},
      {"exactly the minimum is taken", {{"sa.code.a", 0.5f}, {"sa.code.b", 0.1f}}, query, {{"code-debug", 0.5f}},
       "sa.code.a", false, {"sa.code.b"}},
      {"the winner's class needs its entry",
       {{"sa.code.a", 0.45f}, {"sa.generic.agent", 0.2f}}, query, {{"code-debug", 0.5f}}, "sa.generic.agent", true, {}},
      {"another class's entry has no effect", {{"sa.code.a", 0.4f}}, query, {{"other", 0.9f}}, "sa.code.a", false, {}},
      {"equal generic scores: the later in the ranking",
       {{"sa.generic", 0.2f}, {"sa.generic.agent", 0.2f}, {"sa.code.a", 0.1f}}, query, {}, "sa.generic.agent", true, {}},
      {"a NaN score is never taken",
       {{"sa.code.nan", kNaN}, {"sa.code.a", 0.9f}, {"sa.generic.agent", 0.0f}}, query, {}, "sa.generic.agent", true,
       {"sa.code.a"}},
      {"without a query vector, zero scores rank by id",
       {{"sa.code.c", 0.9f}, {"sa.code.a", 0.9f}, {"sa.code.b", 0.9f}, {"sa.code.d", 0.9f}, {"sa.code.e", 0.9f}},
       {}, {{"code-debug", 0.0f}}, "sa.code.a", false, {"sa.code.b", "sa.code.c", "sa.code.d"}},
      {"a query of another length counts for nothing", {{"sa.code.a", 0.9f}}, std::vector<float>(512, 1.0f), {},
       "sa.generic.agent", true, {}},
      {"a profile without a vector scores its signals alone", {{"sa.code.a", std::nullopt}}, query, {},
       "sa.generic.agent", true, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const SpecialistCatalog catalog = catalog_of(row.entries);
    // Empty task signals add nothing, which leaves the vector score alone.
    const auto selection = select_specialist(catalog, row.query, TaskSignals{}, row.minimums);
    EXPECT_EQ(selection.specialist_id, row.chosen);
    EXPECT_EQ(selection.fallback, row.fallback);
    EXPECT_EQ(near_miss_ids(selection), row.near_misses);
    // Even when the NaN entry ranks first, the reported score has to be a number.
    EXPECT_FALSE(std::isnan(selection.score));
    if (row.entries.empty()) {
      // With no entries the result must equal the built-in selection as a whole, not just in its
      // id.
      EXPECT_EQ(selection, invocation::targets::builtin_generic_selection());
    }
  }
}

// A matching file type is worth 0.18, a language 0.15 and a verb 0.06, and matching ignores case.
// So .py with .PY gives 0.36, and one of each gives 0.39. The signal sum stops at 0.6, and the
// 0.05 domain bonus is added after that cap, giving 0.65. The domain is compared exactly with the
// group, so `Code` and ` code` earn nothing; nor does the id sa.code, whose group is just `sa`.
TEST(SpecialistSelection, ScoresSignalsWithCapsAndTheDomainBonus) {
  TaskSignals task;
  task.file_types = {".py", ".rs"};
  task.languages = {"python", "rust"};
  task.task_verbs = {"fix", "test", "debug", "build", "review"};
  task.domain = "code";
  const struct {
    std::string id;
    Signals signals;
    std::optional<std::string> domain;
    float expected;
  } rows[] = {
      {"sa.data.py", {{".py", ".PY"}, {}, {}}, "code", 0.36f},
      {"sa.data.one", {{".py"}, {"PYTHON"}, {"fix"}}, "code", 0.06f * 1.0f + (0.18f + 0.15f)},
      {"sa.data.all", {{".py", ".rs", ".py"}, {"python", "rust"}, {"fix", "test", "debug", "build", "review"}}, "code",
       0.6f},
      {"sa.code.none", {}, "code", 0.05f},
      {"sa.code.case", {}, "Code", 0.0f},
      {"sa.code.blank", {}, " code", 0.0f},
      {"sa.code", {}, "code", 0.0f},
      {"sa.code.capped", {{".py", ".rs"}, {"python", "rust"}, {"fix", "test", "debug", "build"}}, "code", 0.6f + 0.05f},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    SpecialistCatalog catalog;
    ASSERT_EQ(add_specialist(catalog, profile_for(row.id, "code-debug", row.signals), {}), std::nullopt);
    TaskSignals signals = task;
    signals.domain = row.domain;
    // The query is empty and the profile has no vector, so signals and domain are the whole score.
    const auto ranked = rank_specialists(catalog, {}, signals, 0.0f);
    EXPECT_EQ(ranked.specialist_id, row.id);
    // Floats are compared exactly, which is why the expected sums are written in a particular
    // order of addition; regrouping them could change the last bit.
    EXPECT_EQ(ranked.score, row.expected);
  }
}

// The generic entry never counts as a near miss, wherever it ranks. In the first row it is passed
// over, sa.code.a is skipped as the best of the others, and b and c remain. In the third row the
// limit of three cuts off e.
TEST(SpecialistNearMisses, SkipTheBestNonGenericAndYieldAtMostThree) {
  // The rankings hold pointers to these profiles, so they must outlive the rows.
  SpecialistProfile generic = profile_for("sa.generic.agent");
  SpecialistProfile a = profile_for("sa.code.a"), b = profile_for("sa.code.b"), c = profile_for("sa.code.c"),
                    d = profile_for("sa.code.d"), e = profile_for("sa.code.e");
  const struct {
    std::vector<ScoredProfile> ranking;
    List want;
  } rows[] = {
      {{{&generic, 0.9f}, {&a, 0.8f}, {&b, 0.7f}, {&c, 0.6f}}, {"sa.code.b", "sa.code.c"}},
      {{{&generic, 0.9f}, {&a, 0.8f}}, {}},
      {{{&a, 0.9f}, {&b, 0.8f}, {&generic, 0.7f}, {&c, 0.6f}, {&d, 0.5f}, {&e, 0.4f}},
       {"sa.code.b", "sa.code.c", "sa.code.d"}},
      {{}, {}},
  };
  for (const auto& row : rows) {
    // The walk keeps its place between calls, so each ranking needs a new one.
    NearMissWalk walk{.ranking = row.ranking};
    List got;
    while (auto miss = next_near_miss(walk)) got.push_back(miss->specialist_id);
    EXPECT_EQ(got, row.want);
  }
}

}  // namespace
}  // namespace corvane::pipeline::specialists
