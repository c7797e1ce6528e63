// The complexity gate's entry point with a scripted analyzer: replies that score, replies that
// fall back to the internal score, the time limit and what the analyzer is sent.

#include "flow/complexity_call.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "support/scripted_model_client.h"

namespace corvane::flow {
namespace {

// Drives assess_request_complexity with scripted analyzers and checks which of two results comes
// out: the analyzer's own score, or the internal score with a fallback suffix on its explanation.
// A ScriptedAnalyzer is turned into a gate through invoker() and gate_with, and its recorded calls
// are read once the gate has answered. The hanging analyzer covers the time limit and the caller's
// stop, and the last test takes the route through a model client instead. Analyzer objects must
// outlive the gates built on them, because the invokers refer back to them.
constexpr std::string_view kRequest = "Refactor the auth module and then add tests for every edge case";
constexpr std::string_view kFallbackSuffix = " · analyzer model unavailable, used internal";

// The invoker captures this, so the object must stay in place for as long as a gate can call it.
// The mutex guards the call list while the callback runs; the tests read the list without it,
// which relies on the call having ended by the time the gate answers.
struct ScriptedAnalyzer {
  struct Call {
    std::string model, system, user;
  };
  std::mutex mutex;
  std::vector<Call> calls;
  // An object without a score gives no verdict, so a test that leaves this reply unchanged would
  // end on the internal score if the analyzer were asked.
  tl::expected<std::string, std::string> reply = std::string("{}");

  std::shared_ptr<const AnalyzerInvoker> invoker() {
    return std::make_shared<const AnalyzerInvoker>(
        [this](std::string_view model, std::string_view system, std::string_view user, std::stop_token) {
          std::lock_guard lock(mutex);
          calls.push_back({std::string(model), std::string(system), std::string(user)});
          return reply;
        });
  }
};

// Sets just the two analyzer fields and leaves the threshold and weights at their defaults, so
// results stay comparable with a default gate. A null invoker is accepted on purpose: it stands
// for a model that is named but cannot be called.
ComplexityGateConfig gate_with(std::shared_ptr<const AnalyzerInvoker> invoker) {
  ComplexityGateConfig gate;
  gate.analyzer_model = "complexityAnalyzer";
  gate.analyzer = std::move(invoker);
  return gate;
}

// Checks the byte length and both ends rather than repeating the text, so a change of wording in
// the middle that alters the length still fails here.
TEST(AnalyzerPrompt, IsSentExactly) {
  EXPECT_EQ(kComplexityAnalyzerPrompt.size(), 335u);
  EXPECT_TRUE(kComplexityAnalyzerPrompt.starts_with("You are a request-complexity analyzer."));
  EXPECT_TRUE(kComplexityAnalyzerPrompt.ends_with("a simple question or single edit is low."));
}

// The reply is cut from the first opening brace to the last closing one, so chatter around the
// object is ignored and braces inside a string survive. A stray brace after the object stretches
// the cut and makes it invalid JSON.
TEST(ParseAnalyzerReply, ReadsTheObjectBetweenTheOutermostBraces) {
  struct Case {
    std::string_view reply;
    std::optional<AnalyzerVerdict> verdict;
  };
  // Scores above 1 are read as percentages: 70 becomes 0.7 and 1.5 becomes 0.015, while exactly 1
  // stays 1.0. Nothing is clamped or trimmed at this stage, so -3 and 1.004 come back as they are.
  // A rationale of another type turns into an empty string, but a score of another type voids the
  // whole verdict.
  const Case cases[] = {
      {R"({"score": 70, "rationale": "three services"})", AnalyzerVerdict{0.7f, "three services"}},
      {R"(Sure! {"score": 1, "rationale": "x"} done)", AnalyzerVerdict{1.0f, "x"}},
      {R"({"score": 1.5})", AnalyzerVerdict{0.015f, ""}},
      {R"({"score": -3, "rationale": 4})", AnalyzerVerdict{-3.0f, ""}},
      {R"({"score": 100.4, "rationale": "  "})", AnalyzerVerdict{1.004f, "  "}},
      {R"({"score": 0.25, "rationale": "a {nested} brace"})", AnalyzerVerdict{0.25f, "a {nested} brace"}},
      {R"({"score": "0.5", "rationale": "string"})", std::nullopt},
      {R"({"rationale": "no score"})", std::nullopt},
      {"score 0.9", std::nullopt},
      {"} {", std::nullopt},
      {R"({"score": 0.5} trailing } brace)", std::nullopt},
      {"[0.5]", std::nullopt},
  };
  for (const auto& c : cases) {
    auto verdict = parse_analyzer_reply(c.reply);
    // Must stop the test on a mismatch, because the lines below dereference both optionals.
    ASSERT_EQ(verdict.has_value(), c.verdict.has_value()) << c.reply;
    if (!verdict) continue;
    EXPECT_FLOAT_EQ(verdict->score, c.verdict->score) << c.reply;
    EXPECT_EQ(verdict->rationale, c.verdict->rationale) << c.reply;
  }
}

TEST(AssessRequestComplexity, TakesTheAnalyzerScore) {
  struct Case {
    std::string reply;
    float score;
    bool plan;
    std::string explanation;
  };
  const Case cases[] = {
      {R"({"score": 70, "rationale": "three services"})", 0.7f, true, "three services · via analyzer model"},
      {R"({"score": 1, "rationale": " x "})", 1.0f, true, "x · via analyzer model"},
      {R"({"score": 1.5})", 0.015f, false, "scored by the configured analyzer model"},
      {R"({"score": -3, "rationale": ["list"]})", 0.0f, false, "scored by the configured analyzer model"},
      {R"({"score": 100.4, "rationale": " \t"})", 1.0f, true, "scored by the configured analyzer model"},
      {R"({"score": 0.65})", 0.65f, true, "scored by the configured analyzer model"},
  };
  for (const auto& c : cases) {
    ScriptedAnalyzer analyzer;
    analyzer.reply = c.reply;
    auto a = assess_request_complexity(gate_with(analyzer.invoker()), kRequest, std::nullopt);
    EXPECT_FLOAT_EQ(a.score, c.score) << c.reply;
    EXPECT_EQ(a.plan, c.plan) << c.reply;
    EXPECT_EQ(a.explanation, c.explanation) << c.reply;
    // No embedding takes part on this path, so the semantic fields keep their zero values.
    EXPECT_FALSE(a.semantic_used);
    EXPECT_EQ(a.semantic_gap, 0.0f);
    EXPECT_EQ(a.heuristic, score_complexity_heuristic(kRequest)) << "the heuristic counts stay";
  }
}

// A score given as a string, a reply without braces, braces in the wrong order and an error from
// the call all end the same way.
TEST(AssessRequestComplexity, BadRepliesFallBackToTheInternalScore) {
  const tl::expected<std::string, std::string> replies[] = {
      std::string(R"({"score": "0.9"})"), std::string("no braces at all"), std::string("} {"),
      tl::unexpected(std::string("AI error: model offline")),
  };
  // A default gate serves as the reference because gate_with touches nothing that the internal
  // scorer uses.
  const auto internal = score_complexity_internal(ComplexityGateConfig{}, kRequest, std::nullopt);
  for (const auto& reply : replies) {
    ScriptedAnalyzer analyzer;
    analyzer.reply = reply;
    auto a = assess_request_complexity(gate_with(analyzer.invoker()), kRequest, std::nullopt);
    EXPECT_EQ(a.explanation, internal.explanation + std::string(kFallbackSuffix));
    EXPECT_EQ(a.score, internal.score);
    // One call per assessment: a bad reply is not asked for again.
    EXPECT_EQ(analyzer.calls.size(), 1u);
  }
  auto no_invoker = assess_request_complexity(gate_with(nullptr), kRequest, std::nullopt);
  EXPECT_EQ(no_invoker.explanation, internal.explanation + std::string(kFallbackSuffix));
}

// The model name decides, not the invoker: with the name gone the analyzer stays uncalled although
// it is still attached. Whole assessments are compared, so a fallback suffix would show up as a
// difference.
TEST(AssessRequestComplexity, WithoutAnAnalyzerModelTheInternalScoreStands) {
  ScriptedAnalyzer analyzer;
  ComplexityGateConfig gate = gate_with(analyzer.invoker());
  gate.analyzer_model.reset();
  for (std::optional<std::string_view> prior : {std::optional<std::string_view>(), std::optional<std::string_view>("before")}) {
    EXPECT_EQ(assess_request_complexity(gate, kRequest, prior), score_complexity_internal(gate, kRequest, prior));
  }
  EXPECT_TRUE(analyzer.calls.empty());
}

// A prior message of blanks counts as none. One with content is sent untrimmed under its own
// heading, ahead of the current request.
TEST(AssessRequestComplexity, SendsThePriorMessageOnlyWhenItIsNotBlank) {
  const std::pair<std::optional<std::string_view>, std::string> cases[] = {
      {std::nullopt, std::string(kRequest)},
      {" \n", std::string(kRequest)},
      {" earlier ", "PRIOR USER MESSAGE (context only):\n earlier \n\nCURRENT REQUEST:\n" + std::string(kRequest)},
  };
  for (const auto& [prior, user] : cases) {
    ScriptedAnalyzer analyzer;
    analyzer.reply = std::string(R"({"score": 0.2, "rationale": "r"})");
    auto a = assess_request_complexity(gate_with(analyzer.invoker()), kRequest, prior);
    EXPECT_EQ(a.explanation, "r · via analyzer model") << "no prior-context suffix on the analyzer path";
    ASSERT_EQ(analyzer.calls.size(), 1u);
    EXPECT_EQ(analyzer.calls[0].model, "complexityAnalyzer");
    EXPECT_EQ(analyzer.calls[0].system, kComplexityAnalyzerPrompt);
    EXPECT_EQ(analyzer.calls[0].user, user);
  }
}

// An analyzer that answers only once its stop is requested, and notes that it saw the stop.
std::shared_ptr<const AnalyzerInvoker> hanging_analyzer(std::atomic<bool>& saw_stop) {
  // The flag is captured by reference, so it must outlive the call, not just the invoker.
  return std::make_shared<const AnalyzerInvoker>(
      [&saw_stop](std::string_view, std::string_view, std::string_view,
                  std::stop_token stop) -> tl::expected<std::string, std::string> {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        // The predicate never holds and nobody notifies, so only the stop token can end this wait.
        // A stop requested beforehand ends it at once.
        wake.wait(lock, stop, [] { return false; });
        saw_stop = stop.stop_requested();
        // A well-formed, high score: if the gate took late replies, the tests would see this one
        // instead of the fallback.
        return std::string(R"({"score": 0.99, "rationale": "too late"})");
      });
}

TEST(AssessRequestComplexity, AHangingAnalyzerIsStoppedAtTheLimit) {
  std::atomic<bool> saw_stop{false};
  ComplexityGateConfig gate = gate_with(hanging_analyzer(saw_stop));
  // A limit of zero runs out at once, so the test needs no real waiting.
  gate.analyzer_timeout = std::chrono::milliseconds(0);
  auto a = assess_request_complexity(gate, kRequest, std::nullopt);
  EXPECT_EQ(a.explanation, score_complexity_internal(gate, kRequest, std::nullopt).explanation + std::string(kFallbackSuffix));
  EXPECT_TRUE(saw_stop.load()) << "the call saw its stop and had ended when the gate answered";
}

TEST(AssessRequestComplexity, TheCallersStopReachesTheAnalyzer) {
  std::atomic<bool> saw_stop{false};
  ComplexityGateConfig gate = gate_with(hanging_analyzer(saw_stop));
  // With an hour to go the time limit cannot be what ends the call, which leaves the caller's stop
  // as the cause.
  gate.analyzer_timeout = std::chrono::hours(1);
  std::stop_source caller;
  caller.request_stop();
  auto a = assess_request_complexity(gate, kRequest, std::nullopt, caller.get_token());
  EXPECT_TRUE(a.explanation.ends_with(kFallbackSuffix)) << "a reply after the stop is not taken";
  EXPECT_TRUE(saw_stop.load());
}

// Covers the adapter between gate and model client: the model name and the system prompt must
// arrive unchanged, and the text before the object in the reply must not matter.
TEST(RoutingAnalyzer, AsksTheAnalyzerModelThroughTheRoutingCaller) {
  auto client = std::make_shared<corvane::testing::ScriptedModelClient>();
  client->on_complete = [](const corvane::testing::ScriptedCall&) {
    return Result<std::string>(R"(Here: {"score": 0.8, "rationale": "several services"})");
  };
  ComplexityGateConfig gate;
  gate.analyzer_model = "complexityAnalyzer";
  gate.analyzer = routing_analyzer(client);
  auto assessment = assess_request_complexity(gate, "move everything to the new cluster", std::nullopt);
  EXPECT_FLOAT_EQ(assessment.score, 0.8f);
  EXPECT_TRUE(assessment.plan);
  EXPECT_EQ(assessment.explanation, "several services · via analyzer model");
  auto calls = client->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].model, "complexityAnalyzer");
  EXPECT_EQ(calls[0].system, std::string(kComplexityAnalyzerPrompt));
}

}  // namespace
}  // namespace corvane::flow
