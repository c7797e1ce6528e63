/*
 * Pins how roles are scored against a query, ordered, retrieved and picked for a component. A
 * score is the dot product of query and role vector plus a weight for each trigger found in the
 * text, up to four. Retrieval and picking are checked at the exact limits where a role starts to
 * count. A selection installed beforehand narrows what is ranked and outlives the call, so the
 * fixture clears it after each test. One test recomputes the scores in numpy and compares them bit
 * by bit, and the last covers query embedding and its failures.
 */
#include "roles/retrieval/role_retrieval.h"

#include <bit>
#include <chrono>
#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/digest.h"
#include "platform/process.h"
#include "roles/catalog_fixtures.h"
#include "roles/retrieval/role_selection.h"
#include "support/deterministic_embedder.h"

namespace corvane::roles {
namespace {

using fixtures::catalog_of;
using fixtures::ranked_role;
using fixtures::vector_from;

// Keeps the order of the result, so comparing ids also checks the ranking.
std::vector<std::string> ids_of(const std::vector<ScoredRole>& scored) {
  std::vector<std::string> ids;
  for (const auto& entry : scored) ids.push_back(entry.role->id);
  return ids;
}

std::vector<std::string> ids_of(const std::vector<RetrievedRole>& retrieved) {
  std::vector<std::string> ids;
  for (const auto& entry : retrieved) ids.push_back(entry.id);
  return ids;
}

// Lifts any selection a test installed.
class RoleRanking : public ::testing::Test {
 protected:
  // Runs even when an ASSERT ends the test early, so a selection cannot leak into the next test. A
  // test that installs one has to use this fixture.
  ~RoleRanking() override { install_role_selection({}); }
};

TEST_F(RoleRanking, TriggerHitsScoreWithoutAQueryVector) {
  // Triggers match as substrings: "api" is found inside "capital". They are not trimmed, so " api
  // " needs its spaces in the text, and an empty trigger counts as no hit. The two umlaut
  // spellings differ in their second byte, and case folding covers ASCII letters alone.
  const struct {
    const char* name;
    std::vector<std::string> triggers;
    std::string text;
    int hits;
  } cases[] = {
      {"four hits", {"alpha", "beta", "gamma", "delta"}, "alpha beta gamma delta", 4},
      {"five hits count as four", {"alpha", "beta", "gamma", "delta", "omega"}, "alpha beta gamma delta omega", 4},
      {"three hits", {"alpha", "beta", "gamma", "delta"}, "alpha beta gamma", 3},
      {"two hits", {"alpha", "beta", "gamma"}, "gamma and beta", 2},
      {"a trigger found three times counts once", {"deploy"}, "deploy deploy deploy", 1},
      {"ASCII letters fold: lower-case text", {"Deploy"}, "please deploy it", 1},
      {"ASCII letters fold: upper-case text", {"Deploy"}, "PLEASE DEPLOY IT", 1},
      {"an upper-case umlaut does not fold", {"\xC3\x84pfel"}, "\xC3\xA4pfel", 0},
      {"inside a longer word", {"api"}, "the capital", 1},
      {"empty and untrimmed triggers", {"", " api "}, "the capital", 0},
  };
  for (const auto& c : cases) {
    RoleCatalog catalog = catalog_of({ranked_role("role_def_one", c.triggers)});
    auto scored = score_roles_for_query(catalog, {}, c.text);
    ASSERT_EQ(scored.size(), 1u) << c.name;
    // Bits are compared rather than values within a tolerance, so a score off by one rounding step
    // fails. The weight is multiplied once by the hit count, not added up hit by hit.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(scored[0].score),
              std::bit_cast<std::uint32_t>(kTriggerWeight * static_cast<float>(c.hits)))
        << c.name;
  }
  // Four hits and the binding threshold are the same float, 0.32, down to the last bit. Picking
  // relies on this: if either rounded differently, a role with four hits could fall just short.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(kTriggerWeight * 4.0f), 0x3EA3D70Au);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(kBindingThreshold), 0x3EA3D70Au);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(kRetrievalFloor), 0x3E4CCCCDu);
}

TEST_F(RoleRanking, FourHitsAreRetrievedAndPickedThreeRetrievedTwoNeither) {
  const std::vector<std::string> triggers = {"alpha", "beta", "gamma", "delta"};
  const struct {
    std::string text;
    // With a weight of 0.08, four hits give 0.32 and meet the binding threshold, three give 0.24
    // and pass the 0.2 floor alone, and two give 0.16 and miss both. A score equal to the
    // threshold is enough.
    bool retrieved, picked;
  } cases[] = {
      {"alpha beta gamma delta", true, true},
      {"alpha beta gamma", true, false},
      {"alpha beta", false, false},
  };
  for (const auto& c : cases) {
    RoleCatalog catalog = catalog_of({ranked_role("role_def_one", triggers)});
    EXPECT_EQ(retrieve_roles_for_query(catalog, {}, c.text, 8).size(), c.retrieved ? 1u : 0u) << c.text;
    EXPECT_EQ(pick_role_for_component(catalog, {}, c.text, kBindingThreshold, RoleComponent::Agent).has_value(),
              c.picked)
        << c.text;
  }
}

TEST_F(RoleRanking, EqualScoresGoByIdAPrefixFirst) {
  // role_def_z has two hits and leads. The others tie on one hit and are listed out of order, so
  // the result cannot come from insertion order.
  RoleCatalog catalog = catalog_of({ranked_role("role_def_b", {"x"}), ranked_role("role_def_ab", {"x"}),
                                    ranked_role("role_def_a", {"x"}), ranked_role("role_def_z", {"x", "y"})});
  EXPECT_EQ(ids_of(score_roles_for_query(catalog, {}, "x y")),
            (std::vector<std::string>{"role_def_z", "role_def_a", "role_def_ab", "role_def_b"}));
}

TEST_F(RoleRanking, RetrievalTakesAtMostKAboveTheFloor) {
  // The first two roles score 0.24 and clear the floor; role_def_c scores 0.08 and stays out even
  // when k leaves plenty of room.
  RoleCatalog catalog = catalog_of({ranked_role("role_def_a", {"p", "q", "r"}), ranked_role("role_def_b", {"p", "q", "r"}),
                                    ranked_role("role_def_c", {"p"})});
  const std::string text = "p q r";
  EXPECT_TRUE(retrieve_roles_for_query(catalog, {}, text, 0).empty());
  EXPECT_EQ(ids_of(retrieve_roles_for_query(catalog, {}, text, 1)), (std::vector<std::string>{"role_def_a"}));
  EXPECT_EQ(ids_of(retrieve_roles_for_query(catalog, {}, text, 40)),
            (std::vector<std::string>{"role_def_a", "role_def_b"}));
  auto retrieved = retrieve_roles_for_query(catalog, {}, text, 1);
  EXPECT_EQ(retrieved[0], (RetrievedRole{"role_def_a", "Role a."}));
}

TEST_F(RoleRanking, VectorPartCountsOnlyAtTheFullLength) {
  RoleCatalog catalog = catalog_of({ranked_role("role_def_up", {}), ranked_role("role_def_down", {}),
                                    ranked_role("role_def_none", {})},
                                   {{"role_def_up", vector_from({0.5f, 0.25f})}, {"role_def_down", vector_from({-1.0f})}});
  // These values are exact in binary, so plain equality works: 0.5 + 0.25 = 0.75 for role_def_up
  // and -1 for role_def_down. role_def_none has no vector, scores 0 and lands between them.
  const std::vector<float> query = vector_from({1.0f, 1.0f});
  auto scored = score_roles_for_query(catalog, query, "");
  EXPECT_EQ(ids_of(scored), (std::vector<std::string>{"role_def_up", "role_def_none", "role_def_down"}));
  EXPECT_EQ(scored[0].score, 0.75f);
  EXPECT_EQ(scored[2].score, -1.0f);
  // A negative dot product without hits is never retrieved.
  EXPECT_EQ(ids_of(retrieve_roles_for_query(catalog, query, "", 8)), (std::vector<std::string>{"role_def_up"}));

  // One value short of the full length. The vector part is dropped as a whole rather than summed
  // over the shared values, which leaves 0 everywhere.
  std::vector<float> short_query(kRoleVectorDim - 1, 1.0f);
  for (const auto& entry : score_roles_for_query(catalog, short_query, "")) EXPECT_EQ(entry.score, 0.0f);
}

TEST_F(RoleRanking, NanKeepsTheOrderTotalAndIsNeverTaken) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A plain less-than on floats gives no valid sort order once NaN is present, so ranking needs a
  // total order. NaN comes first there, yet it fails the comparison with floor or threshold.
  RoleCatalog catalog = catalog_of({ranked_role("role_def_nan", {}), ranked_role("role_def_ok", {}),
                                    ranked_role("role_def_low", {})},
                                   {{"role_def_nan", vector_from({nan})}, {"role_def_ok", vector_from({0.5f})},
                                    {"role_def_low", vector_from({-0.5f})}});
  const std::vector<float> query = vector_from({1.0f});
  // A positive NaN sits above every number in the total order.
  EXPECT_EQ(ids_of(score_roles_for_query(catalog, query, "")),
            (std::vector<std::string>{"role_def_nan", "role_def_ok", "role_def_low"}));
  EXPECT_EQ(ids_of(retrieve_roles_for_query(catalog, query, "", 8)), (std::vector<std::string>{"role_def_ok"}));
  // The best role serving the component is the NaN one, which fails; nothing lower is taken.
  EXPECT_EQ(pick_role_for_component(catalog, query, "", -10.0f, RoleComponent::Agent), std::nullopt);
}

TEST_F(RoleRanking, PickNeverLooksPastTheBestRoleThatServes) {
  RoleCatalog catalog = catalog_of({ranked_role("role_def_lead", {"a", "b", "c", "d"}, {RoleComponent::Delegator}),
                                    ranked_role("role_def_weak", {"a", "b"}, {RoleComponent::SubAgent}),
                                    ranked_role("role_def_also", {"a"}, {RoleComponent::SubAgent})});
  const std::string text = "a b c d";
  EXPECT_EQ(pick_role_for_component(catalog, {}, text, kBindingThreshold, RoleComponent::Delegator), "role_def_lead");
  // role_def_weak is the best SubAgent role with 0.16, below 0.32, so nothing is picked. With 0.1
  // it passes. Agent has no serving role, so even a threshold of 0 gives nothing.
  EXPECT_EQ(pick_role_for_component(catalog, {}, text, kBindingThreshold, RoleComponent::SubAgent), std::nullopt);
  EXPECT_EQ(pick_role_for_component(catalog, {}, text, 0.1f, RoleComponent::SubAgent), "role_def_weak");
  EXPECT_EQ(pick_role_for_component(catalog, {}, text, 0.0f, RoleComponent::Agent), std::nullopt);
}

TEST_F(RoleRanking, SelectionNarrowsWhatIsRanked) {
  RoleCatalog catalog = catalog_of({ranked_role("role_def_a", {"x"}), ranked_role("role_def_b", {"x"})});
  const struct {
    const char* name;
    // Blank entries are dropped before the list is used, and a list with nothing left lifts the
    // restriction. Other entries are matched as written, so an id with spaces around it still
    // restricts and leaves no role to rank.
    std::vector<std::string> selection;
    std::vector<std::string> ranked;
  } cases[] = {
      {"one id plus a blank text", {"role_def_b", " \t"}, {"role_def_b"}},
      {"an id with blanks matches nothing", {" role_def_a "}, {}},
      {"an all-blank list lifts the restriction", {"", "  "}, {"role_def_a", "role_def_b"}},
      {"an empty list lifts it too", {}, {"role_def_a", "role_def_b"}},
  };
  for (const auto& c : cases) {
    // Installed first so that each case has to replace an earlier selection; merging the two would
    // leave role_def_a in the first result.
    install_role_selection({"role_def_a"});
    install_role_selection(c.selection);
    EXPECT_EQ(ids_of(score_roles_for_query(catalog, {}, "x")), c.ranked) << c.name;
  }
}

// A deterministic float in [-1, 1) with a full mantissa, so rounding matters.
float noise(std::uint32_t& state) {
  // Unsigned arithmetic wraps, which is well defined. The top 24 bits fit a float exactly: 0 gives
  // -1, and 16777215 / 8388608 - 1 gives just under 1.
  state = state * 1664525u + 1013904223u;
  return static_cast<float>(state >> 8) / static_cast<float>(1u << 23) - 1.0f;
}

std::string hex_of(const std::vector<float>& values) {
  // Copies the floats in the machine's byte order, while the script reads them as little-endian,
  // so the two sides agree on a little-endian host.
  std::string bytes(values.size() * sizeof(float), '\0');
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return to_hex(bytes);
}

TEST_F(RoleRanking, ScoresMatchNumpyFloat32SummedInIndexOrder) {
  std::uint32_t state = 7;
  std::vector<float> query(kRoleVectorDim);
  // All numbers come from one running state, so drawing them in another order changes every vector
  // after that point.
  for (float& x : query) x = noise(state);
  // More roles than one batch of dot products holds, so every lane and a partial batch count.
  std::vector<std::pair<std::string, int>> roles;
  // Hit counts cycle through 0 to 4, so the cap on hits never comes into play and the script can
  // simply multiply.
  for (int i = 0; i < 19; ++i) roles.emplace_back(fmt::format("role_def_{:02}", i), i % 5);
  const std::vector<std::string> triggers = {"t1", "t2", "t3", "t4"};
  std::vector<RoleRuleSet> records;
  std::map<std::string, std::vector<float>> vectors;
  std::string input = hex_of(query) + "\n";
  std::string text;
  for (const auto& [id, hits] : roles) {
    std::vector<float> vector(kRoleVectorDim);
    for (float& x : vector) x = noise(state);
    input += fmt::format("{} {}\n", hits, hex_of(vector));
    vectors[id] = vector;
    // The text holds all four triggers, so giving a role its first few sets its number of hits
    // exactly.
    records.push_back(ranked_role(id, std::vector<std::string>(triggers.begin(), triggers.begin() + hits)));
  }
  text = "t1 t2 t3 t4";

  platform::ProcessSpec spec;
  // Float addition depends on order, so the script rounds each product and each partial sum to 32
  // bits, going up the index, and adds the trigger part last. A scorer that sums in another order
  // or in wider precision would differ in the low bits. The test needs this interpreter with numpy
  // installed.
  spec.argv = {"/usr/bin/python3", "-c",
               "import sys, numpy as np\n"
               "lines = sys.stdin.read().split('\\n')\n"
               "q = np.frombuffer(bytes.fromhex(lines[0]), dtype='<f4')\n"
               "for line in lines[1:]:\n"
               "    if not line: continue\n"
               "    hits, vec = line.split()\n"
               "    v = np.frombuffer(bytes.fromhex(vec), dtype='<f4')\n"
               "    s = np.float32(0)\n"
               "    for a, b in zip(q, v): s = np.float32(s + np.float32(a * b))\n"
               "    s = np.float32(s + np.float32(np.float32(0.08) * np.float32(int(hits))))\n"
               "    print(int(s.view(np.uint32)))\n"};
  platform::RunOptions options;
  options.stdin_data = input;
  options.timeout = std::chrono::seconds(60);
  auto run = platform::run_process(spec, options);
  ASSERT_TRUE(run) << run.error().message();
  ASSERT_EQ(run->exit_code, 0) << run->stderr_text;

  RoleCatalog catalog = catalog_of(records, vectors);
  std::map<std::string, std::uint32_t> ours;
  for (const auto& entry : score_roles_for_query(catalog, query, text)) {
    // Scoring returns roles by rank while the script answers in input order, so results are
    // matched by id.
    ours[entry.role->id] = std::bit_cast<std::uint32_t>(entry.score);
  }
  std::vector<std::uint32_t> expected;
  std::string_view out = run->stdout_text;
  while (!out.empty()) {
    auto end = out.find('\n');
    expected.push_back(static_cast<std::uint32_t>(std::stoul(std::string(out.substr(0, end)))));
    // If the last line has no line break, the rest is dropped at once and the loop still ends.
    out.remove_prefix(end == std::string_view::npos ? out.size() : end + 1);
  }
  // Has to stop the test, since the loop below indexes both lists by role.
  ASSERT_EQ(expected.size(), roles.size());
  for (std::size_t i = 0; i < roles.size(); ++i) EXPECT_EQ(ours[roles[i].first], expected[i]) << roles[i].first;
}

TEST(RoleQueryEmbedding, FullVectorOnSuccessEmptyOnAnyFailure) {
  // embed_role_query is given no embedder, yet its calls are counted on this object, so it must
  // stay alive for the whole test.
  testing::DeterministicEmbedder embedder;
  EXPECT_EQ(embed_role_query("review the code").size(), kRoleVectorDim);

  embedder.failing = true;
  EXPECT_TRUE(embed_role_query("review the code").empty());
  embedder.failing = false;

  // An answer that lacks a vector is treated like a failed call and gives an empty result, which
  // scoring takes as no vector part.
  embedder.withheld = 1;
  EXPECT_TRUE(embed_role_query("review the code").empty());
  embedder.withheld = 0;

  // Another length comes back as it is; scoring then leaves the vector part out.
  embedder.answer_dim = 8;
  EXPECT_EQ(embed_role_query("review the code").size(), 8u);
  // One call for each of the four queries, the two failures included, so a failure is not tried
  // again.
  EXPECT_EQ(embedder.calls.load(), 4);
}

}  // namespace
}  // namespace corvane::roles
