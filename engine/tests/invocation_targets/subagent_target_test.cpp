// The sub-agent target: operation and payload checks, the text it embeds, the selection it
// answers with and without a catalogue, embedding failures that only drop the vector, and the
// ring of recent selections.

#include <gtest/gtest.h>

#include <mutex>

#include "invocation/gateway/direct.h"
#include "invocation/subagent_selections.h"
#include "invocation/gateway/subagent_target.h"
#include "invocation_gateway/gateway_fixtures.h"
#include "support/fake_specialist_selector.h"

namespace corvane::invocation::testing {
namespace {

using corvane::testing::FakeSpecialistSelector;
using targets::Selection;
using targets::SubAgentRequest;

// An embedding provider that answers from a script and remembers what it was asked.
struct ScriptedEmbeddings {
  // NoVector is a successful answer with an empty list and Failure is an error; the target has to
  // cope with both.
  enum class Answer { Vector, NoVector, Failure };

  gateway::DirectRoutes routes;
  Answer answer = Answer::Vector;
  std::mutex mutex;
  std::vector<std::vector<std::string>> asked;  // guarded by mutex

  ScriptedEmbeddings() {
    // The provider captures this, so the object must outlive every call through routes. The mutex
    // member keeps it from being copied or moved, which would leave that pointer behind.
    routes.set_embed_provider([this](std::optional<std::uint64_t> dim, std::span<const std::string> texts,
                                     targets::EmbedKind kind, bool daemon_only,
                                     std::stop_token) -> Result<gateway::EmbedVectors> {
      // These checks run inside the provider, so they apply to each embedding a test triggers, not
      // to one test alone.
      EXPECT_EQ(dim, std::optional<std::uint64_t>(1024));
      EXPECT_EQ(kind, targets::EmbedKind::Text);
      EXPECT_TRUE(daemon_only);
      {
        std::lock_guard lock(mutex);
        // The texts are copied because a span does not own them and may dangle once the call
        // returns.
        asked.emplace_back(texts.begin(), texts.end());
      }
      switch (answer) {
        case Answer::Vector:
          // One vector of two numbers, far shorter than the 1024 asked for; the tests expect it to
          // reach the selector unchanged.
          return gateway::EmbedVectors{{0.5f, 0.25f}};
        case Answer::NoVector:
          return gateway::EmbedVectors{};
        case Answer::Failure:
          break;
      }
      return fail(EngineError::ai("embedding daemon is not running"));
    });
  }
};

// All scores are exact in binary, so they can be compared for equality after a trip through JSON.
// The fallback flag keeps its default, which the record test expects to be false.
Selection specialist_selection() {
  Selection selection;
  selection.specialist_id = "sa.code.rust";
  selection.public_id = "spc_rust";
  selection.operation_class = "code";
  selection.score = 0.75f;
  selection.near_misses = {{"sa.code.go", "spc_go", 0.5f}, {"sa.code.c", "spc_c", 0.25f}};
  return selection;
}

Invocation resolve(json::Value payload, std::string operation = "resolve") {
  return make_invocation(TargetKind::Subagent, "t-sub", "resolve", std::move(operation), std::move(payload));
}

TEST(SubAgentTarget, EdgesWithoutACatalogue) {
  ScriptedEmbeddings embeddings;
  // With neither a selector of its own nor one installed for the process, the target answers with
  // the generic selection.
  gateway::SubAgentTarget target(nullptr, {}, embeddings.routes);
  EXPECT_EQ(target.kind(), TargetKind::Subagent);
  // Degraded does not mean refusing: the rows below still get an Ok answer in this state.
  EXPECT_EQ(target.readiness(), targets::TargetReadiness::degraded(
                                    "specialist catalog not built (selection falls back to generic)"));
  EXPECT_EQ(target.circuit_key(resolve({{"task", "x"}})), std::nullopt);

  const json::Value generic = {{"specialistId", "sa.generic.agent"}, {"publicId", ""},  {"operationClass", "generic"},
                               {"score", 0.0},                       {"fallback", true}, {"nearMisses", json::Value::array()}};
  struct Row {
    std::string name;
    std::string operation;
    json::Value payload;
    json::Value result;  // null for an error
    std::string error;
    std::vector<std::string> embedded;  // the text handed to the embedder; empty: none asked
  };
  // The embedded text is the task alone if the expected result is missing, null or only
  // whitespace; otherwise both are joined by a newline, as in "write tests\ngreen suite". An array
  // may stop early, so two elements are fine, but zero or six are refused. The operation and the
  // payload are checked before anything is embedded.
  const std::vector<Row> rows = {
      {"operation select", "select", {{"task", "t"}}, json::Value(), "subagent: unknown operation 'select'", {}},
      {"no task", "resolve", {{"grants", {"g"}}}, json::Value(), "subagent request decode: missing field `task`", {}},
      {"task only", "resolve", {{"task", "write tests"}}, generic, "", {"write tests"}},
      {"blank expected result", "resolve", {{"task", "write tests"}, {"expectedResult", " \n\t"}}, generic, "", {"write tests"}},
      {"expected result", "resolve", {{"task", "write tests"}, {"expectedResult", "green suite"}}, generic, "",
       {"write tests\ngreen suite"}},
      {"null expected result", "resolve", {{"task", "t"}, {"expectedResult", nullptr}}, generic, "", {"t"}},
      {"array form", "resolve", json::Value::array({"t", "r"}), generic, "", {"t\nr"}},
      {"empty array", "resolve", json::Value::array(), json::Value(),
       "subagent request decode: invalid length 0, expected struct SubAgentRequest with 5 elements", {}},
      {"six elements", "resolve", json::Value::array({"t", nullptr, json::Value::array(), nullptr, nullptr, "x"}),
       json::Value(), "subagent request decode: invalid length 6, expected struct SubAgentRequest with 5 elements", {}},
      {"grants not strings", "resolve", {{"task", "t"}, {"grants", {1}}}, json::Value(),
       "subagent request decode: invalid type: integer `1`, expected a string for field `grants`", {}},
  };
  for (const Row& row : rows) {
    {
      // Clearing the log lets each row look at its own embedding call only.
      std::lock_guard lock(embeddings.mutex);
      embeddings.asked.clear();
    }
    InvocationOutcome outcome = target.invoke(resolve(row.payload, row.operation), {});
    if (row.error.empty()) {
      EXPECT_EQ(outcome.variant, OutcomeVariant::Ok) << row.name;
      EXPECT_EQ(outcome.result, row.result) << row.name;
      // The selection is given twice, as the result and under "selection" in the detail, and the
      // two must agree.
      EXPECT_EQ(outcome.detail, (json::Value{{"selection", row.result}})) << row.name;
      EXPECT_EQ(outcome.consumed, Consumed{}) << row.name;
    } else {
      EXPECT_EQ(outcome.variant, OutcomeVariant::Error) << row.name;
      EXPECT_EQ(outcome.detail, (json::Value{{"detail", row.error}})) << row.name;
    }
    // Taken only after invoke has returned, because the provider locks the same mutex and would
    // deadlock if it were already held here.
    std::lock_guard lock(embeddings.mutex);
    if (row.embedded.empty()) {
      EXPECT_TRUE(embeddings.asked.empty()) << row.name;
    } else {
      // One call carrying one joined text, not a separate text for the task and the expected
      // result.
      EXPECT_EQ(embeddings.asked, std::vector<std::vector<std::string>>{row.embedded}) << row.name;
    }
  }
}

TEST(SubAgentTarget, AFailedOrEmptyEmbeddingOnlyDropsTheVector) {
  ScriptedEmbeddings embeddings;
  // The second argument says whether the catalogue is built; with true the target reports ready
  // and asks this selector.
  auto selector = std::make_shared<FakeSpecialistSelector>(specialist_selection(), true);
  gateway::SubAgentTarget target(selector, {}, embeddings.routes);
  EXPECT_EQ(target.readiness(), targets::TargetReadiness::ready());

  // A failed embedding and an empty one look the same to the selector: both arrive as an empty
  // vector.
  const std::vector<std::pair<ScriptedEmbeddings::Answer, std::vector<float>>> rows = {
      {ScriptedEmbeddings::Answer::Vector, {0.5f, 0.25f}},
      {ScriptedEmbeddings::Answer::Failure, {}},
      {ScriptedEmbeddings::Answer::NoVector, {}},
  };
  for (const auto& [answer, vector] : rows) {
    embeddings.answer = answer;
    InvocationOutcome outcome = target.invoke(resolve({{"task", "port the parser"}}), {});
    // The answer stays Ok with the same selection in all three rows, so a missing embedding never
    // fails the request.
    EXPECT_EQ(outcome.variant, OutcomeVariant::Ok);
    EXPECT_EQ(outcome.result, targets::selection_to_json(specialist_selection()));
    EXPECT_EQ(outcome.detail, (json::Value{{"selection", outcome.result}}));
    EXPECT_EQ(selector->vectors().back(), vector);
  }
  EXPECT_EQ(selector->requests().back(), (SubAgentRequest{"port the parser", std::nullopt, {}, std::nullopt, std::nullopt}));
}

TEST(SubAgentTarget, TheProcessSelectorServesOnceItsCatalogueIsBuilt) {
  ScriptedEmbeddings embeddings;
  // Built before anything is installed. The later checks pass on this same object, so the
  // process-wide slot is consulted at call time and not in the constructor.
  gateway::SubAgentTarget target(nullptr, {}, embeddings.routes);
  auto unbuilt = std::make_shared<FakeSpecialistSelector>(specialist_selection(), false);
  // An installed selector whose catalogue is not built counts as none: the state stays degraded,
  // the generic agent is chosen and the selector is not asked.
  targets::specialist_selector_slot().install(unbuilt);
  EXPECT_EQ(target.readiness().state, targets::TargetReadiness::State::Degraded);
  EXPECT_EQ(target.invoke(resolve({{"task", "t"}}), {}).result["specialistId"], "sa.generic.agent");
  EXPECT_TRUE(unbuilt->requests().empty());

  auto built = std::make_shared<FakeSpecialistSelector>(specialist_selection(), true);
  // Replaces the earlier selector, and the existing target picks up the change on its next call.
  targets::specialist_selector_slot().install(built);
  EXPECT_EQ(target.readiness(), targets::TargetReadiness::ready());
  EXPECT_EQ(target.invoke(resolve({{"task", "t"}}), {}).result["specialistId"], "sa.code.rust");
  // The slot outlives this test, and tests that expect the generic selection need it empty. The
  // checks above are EXPECT, which do not return early, so a failed one does not skip this step.
  targets::specialist_selector_slot().install(nullptr);
}

TEST(SubAgentTarget, EveryAnsweredSelectionIsRecorded) {
  ScriptedEmbeddings embeddings;
  auto selector = std::make_shared<FakeSpecialistSelector>(specialist_selection(), true);
  gateway::SubAgentTarget target(selector, {}, embeddings.routes);
  // The ring is shared by the whole process and other tests add to it, so the count is taken as a
  // difference.
  const auto before = subagent_selection_ring().entries().size();
  target.invoke(resolve({{"task", "t"}}), {});
  target.invoke(resolve({{"no-task", "t"}}), {});  // refused: not recorded
  auto entries = subagent_selection_ring().entries();
  ASSERT_EQ(entries.size(), before + 1);
  // The record keeps only the specialist ids of the near misses, in order, and drops their public
  // ids and scores.
  EXPECT_EQ(entries.back(), (SubAgentSelectionRecord{"code", "sa.code.rust", {"sa.code.go", "sa.code.c"}, 0.75f, false}));
}

}  // namespace
}  // namespace corvane::invocation::testing
