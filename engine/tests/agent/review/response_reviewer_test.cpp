// The reviewer over a scripted review model, the reading of its replies, the guidance line,
// the reviewer settings and the AI approval gate's decisions.

#include "agent/review/response_reviewer.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "agent/review/ai_approval_gate.h"
#include "core/json.h"
#include "core/seams.h"
#include "published_config/config_document.h"
#include "core/unicode_text.h"
#include "invocation/gateway/model_front.h"

namespace corvane::agent::review {
namespace {

// The reviewed flag keeps its default, so a test about a review call that failed has to clear it
// on the result itself.
Critique critique(bool accept, float score, std::vector<std::string> issues = {}, std::vector<std::string> missing = {},
                  std::string guidance = {}) {
  Critique c;
  c.accept = accept;
  c.score = score;
  c.issues = std::move(issues);
  c.missing = std::move(missing);
  c.guidance = std::move(guidance);
  return c;
}

// A reply is first read as a strict structure and, failing that, judged by keywords. The fallback
// rejects only when the text says "revise" and does not say "accept"; every other text, the empty
// one included, is accepted with score 1.
TEST(ReviewerParse, RepliesAndTheirCritiques) {
  // The surrounding spaces show that trimming happens before the cut to 200. The text is plain
  // ASCII, so the byte-based substr in the expected value equals a cut by characters.
  const std::string plain_revise =
      "  You should revise this: the tests are missing and the handler ignores errors.  " + std::string(220, 'x');
  struct Row {
    const char* name;
    std::string reply;
    Critique expected;
  };
  // The array form is positional: verdict, score, issues, missing, guidance. It may stop early,
  // but a sixth element makes it unreadable. In the object form unknown members are ignored, while
  // a repeated member or a wrong type is not. An absent verdict means accept, yet an absent score
  // stays 0, unlike the fallback's 1.
  const Row rows[] = {
      {"object", R"({"verdict":"revise","score":0.4,"issues":["no tests"]})", critique(false, 0.4f, {"no tests"})},
      {"every member", R"( {"verdict":"accept","score":0.95,"missing":["docs"],"issues":[],"guidance":"ok","x":1} )",
       critique(true, 0.95f, {}, {"docs"}, "ok")},
      {"integer score", R"({"verdict":"accept","score":1})", critique(true, 1.0f)},
      {"members absent", "{}", critique(true, 0.0f)},
      {"array form", R"(["revise",0.3,["a"],["b"],"fix it"])", critique(false, 0.3f, {"a"}, {"b"}, "fix it")},
      {"short array", R"(["revise"])", critique(false, 0.0f)},
      // Every case below fails to read and takes the keyword fallback.
      {"capital Accept", R"({"verdict":"Accept","score":0.2})", critique(true, 1.0f)},
      {"fenced", "```json\n{\"verdict\":\"revise\",\"score\":0.1}\n```", critique(false, 0.0f, {}, {},
       "```json\n{\"verdict\":\"revise\",\"score\":0.1}\n```")},
      {"plain revise", plain_revise,
       critique(false, 0.0f, {}, {}, std::string(trim_unicode(plain_revise)).substr(0, 200))},
      {"repeated member", R"({"verdict":"revise","verdict":"revise"})",
       critique(false, 0.0f, {}, {}, R"({"verdict":"revise","verdict":"revise"})")},
      {"six elements", R"(["revise",0.3,[],[],"g",1])", critique(false, 0.0f, {}, {}, R"(["revise",0.3,[],[],"g",1])")},
      {"verdict a number", R"({"verdict":1})", critique(true, 1.0f)},
      {"issues not texts", R"({"verdict":"revise","issues":[1]})",
       critique(false, 0.0f, {}, {}, R"({"verdict":"revise","issues":[1]})")},
      {"trailing text", R"({"verdict":"accept"} thanks)", critique(true, 1.0f)},
      {"both words", "revise or accept, hard to say", critique(true, 1.0f)},
      {"empty", "", critique(true, 1.0f)},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(parse_critique(row.reply), row.expected) << row.name;
  }
}

// Each "é" takes two bytes in UTF-8. The opening words use 14 characters, so 186 accented letters
// fit into 200 characters. A cut at 200 bytes would keep only 93 of them, 107 characters in all,
// and an odd offset could split a letter.
TEST(ReviewerParse, TheFallbackGuidanceCountsCharacters) {
  std::string many;
  for (int i = 0; i < 250; ++i) many += "é";
  const Critique c = parse_critique("please revise " + many);
  EXPECT_EQ(count_chars(c.guidance), 200u);
  EXPECT_TRUE(is_valid_utf8(c.guidance));
}

// The order is fixed as guidance, missing, issues. Parts are joined with "; " and items inside a
// part with ", ". Empty parts are skipped together with their label, so a critique that says
// nothing gives an empty line.
TEST(ReviewerParse, GuidanceLine) {
  struct Row {
    Critique critique;
    std::string line;
  };
  const Row rows[] = {
      {critique(false, 0.4f, {"no tests"}), "issues: no tests"},
      {critique(false, 0.4f, {}, {"a", "b"}, "G"), "G; missing: a, b"},
      {critique(false, 0.4f, {"x", "y"}, {"m"}, "G"), "G; missing: m; issues: x, y"},
      {critique(false, 0.4f), ""},
  };
  for (const Row& row : rows) EXPECT_EQ(format_critique_guidance(row.critique), row.line);
}

// Only the JSON value true switches the reviewer on; the string "true" does not, and other members
// are ignored. Values that are not objects, such as null or an array, read as disabled and are not
// treated as errors.
TEST(ReviewerParse, SettingsReadOnlyABooleanEnabled) {
  struct Row {
    const char* text;
    bool enabled;
  };
  for (const Row& row : {Row{R"({"enabled":true,"model":"x"})", true}, Row{R"({"enabled":false})", false},
                         Row{R"({"enabled":"true"})", false}, Row{R"({})", false}, Row{"null", false},
                         Row{"[true]", false}}) {
    auto value = json::parse(row.text);
    // This checks that the text parsed, not what it holds: the "null" row passes here and is then
    // read as disabled.
    ASSERT_TRUE(value);
    EXPECT_EQ(parse_reviewer_settings(*value).enabled, row.enabled) << row.text;
  }
}

// Either source is enough. The variable counts only when it is exactly "1", and it then wins over
// a configuration that says false; "true" and "0" switch nothing on.
TEST(ReviewerParse, BootBuildsAReviewerByTheConfigurationOrTheVariable) {
  struct Row {
    std::optional<bool> configured;  // none: no cached configuration
    std::optional<std::string> variable;
    bool on;
  };
  const Row rows[] = {
      {std::nullopt, std::nullopt, false}, {std::nullopt, "1", true}, {std::nullopt, "true", false},
      {true, std::nullopt, true},          {false, "1", true},        {false, "0", false},
  };
  for (const Row& row : rows) {
    ScopedEnv review("CORVANE_REVIEW", row.variable);
    published_config::ResolvedConfig config;
    if (row.configured) config.review = json::Value{{"enabled", *row.configured}};
    EXPECT_EQ(reviewer_switched_on(row.configured ? &config : nullptr), row.on)
        << row.configured.value_or(false) << " " << row.variable.value_or("unset");
  }
}

TEST(ReviewerCall, SendsThePromptAndTheThreeTextsAndMarksAFailedCall) {
  std::string system_seen;
  std::string user_seen;
  // The arguments are views, so the callback copies them into strings that outlive the call before
  // they are compared.
  ModelResponseReviewer reviewer([&](std::string_view system, std::string_view user, std::stop_token) {
    system_seen = system;
    user_seen = user;
    return Result<std::string>(R"({"verdict":"revise","score":0.2,"guidance":"add tests"})");
  });
  const Critique c = reviewer.review("make a parser", "it parses", "done", {});
  EXPECT_EQ(c, critique(false, 0.2f, {}, {}, "add tests"));
  EXPECT_EQ(system_seen, kReviewerSystemPrompt);
  // The size is in bytes and pins the whole prompt together with the start and end checks below,
  // so any edit that changes its length has to update this number too.
  EXPECT_EQ(kReviewerSystemPrompt.size(), 1241u);
  EXPECT_TRUE(kReviewerSystemPrompt.starts_with("You are a Reviewer — an independent critic."));
  EXPECT_TRUE(kReviewerSystemPrompt.ends_with("revise (with concrete guidance) when it misses."));
  EXPECT_EQ(user_seen, "REQUEST:\nmake a parser\n\nEXPECTED:\nit parses\n\nRESPONSE:\ndone");

  // Through the model front without a gateway the call fails: lenient, but not reviewed.
  auto front_reviewer = new_model_response_reviewer(invocation::gateway::ModelFrontContext{});
  // A failed call looks like a perfect accept, with score 1. Only the reviewed flag tells the two
  // apart, so a caller that must not let unreviewed work through has to check it.
  const Critique failed = front_reviewer->review("a", "b", "c", {});
  EXPECT_TRUE(failed.accept);
  EXPECT_EQ(failed.score, 1.0f);
  EXPECT_FALSE(failed.reviewed);
}

// Gives the same critique on every call and records the requests, which lets a test tell "asked
// and rejected" from "never asked".
class FixedReviewer final : public AnswerReviewer {
 public:
  explicit FixedReviewer(Critique critique) : critique_(std::move(critique)) {}
  Critique review(std::string_view request, std::string_view, std::string_view, std::stop_token) override {
    requests.emplace_back(request);
    return critique_;
  }
  std::vector<std::string> requests;

 private:
  Critique critique_;
};

// The checks run in a fixed order, and the first that fails gives the reason. A bad sandbox signal
// rejects before the reviewer is called, and a missing self-verification is reported ahead of a
// missing reviewer. The cheap checks therefore never cost a model call.
TEST(AiApprovalGate, Decisions) {
  using S = SandboxSignal;
  const std::string mismatch = "result does not match the expected result";
  // Accept with full score on purpose: if the gate looked at those two alone, it would approve.
  Critique unreviewed = critique(true, 1.0f);
  unreviewed.reviewed = false;
  struct Row {
    const char* name;
    S sandbox;
    bool self_verified;
    std::optional<Critique> review;  // none: no reviewer
    AiApprovalDecision expected;
    bool reviewer_asked;
  };
  // A rejection carries its reason and confidence 0, and an approval carries no reasons. The
  // equality check covers the whole decision, so a stray reason on an approval also fails.
  auto reject = [](std::string reason) { return AiApprovalDecision{{std::move(reason)}, 0.0f, true}; };
  auto approve = [](float confidence) { return AiApprovalDecision{{}, confidence, false}; };
  // A passed sandbox lifts the confidence to at least 0.8: a score of 0.6 becomes 0.8, while 0.9
  // stays 0.9. Without a sandbox run the score is used as it is. Accepting needs a score of 0.5 or
  // more, and NaN fails that because every ordered comparison with it is false. Guidance, when
  // present, is added to the mismatch reason.
  const Row rows[] = {
      {"sandbox failed", S{S::Failed{"exit 2"}}, true, critique(true, 1.0f),
       reject("micro-sandbox validation failed: exit 2"), false},
      {"sandbox inconsistent", S{S::Inconsistent{}}, true, critique(true, 1.0f),
       reject("micro-sandbox signal was inconsistent (ambiguous)"), false},
      {"not self-verified, no reviewer", S{S::NotRun{}}, false, std::nullopt,
       reject("producer did not self-verify the result"), false},
      {"no reviewer", S{S::Passed{}}, true, std::nullopt, reject("approver unavailable (no reviewer) — default-fail"),
       false},
      {"review could not be made", S{S::Passed{}}, true, unreviewed,
       reject("approver unavailable (no reviewer) — default-fail"), true},
      {"accept 0.6 after a passed sandbox", S{S::Passed{}}, true, critique(true, 0.6f), approve(0.8f), true},
      {"accept 0.6 without a sandbox run", S{S::NotRun{}}, true, critique(true, 0.6f), approve(0.6f), true},
      {"accept 0.9 after a passed sandbox", S{S::Passed{}}, true, critique(true, 0.9f), approve(0.9f), true},
      {"accept at exactly 0.5", S{S::NotRun{}}, true, critique(true, 0.5f), approve(0.5f), true},
      {"accept 0.49 with guidance", S{S::NotRun{}}, true, critique(true, 0.49f, {}, {}, "add a test"),
       reject(mismatch + ": add a test"), true},
      {"accept with no score", S{S::NotRun{}}, true, critique(true, std::numeric_limits<float>::quiet_NaN()),
       reject(mismatch), true},
      {"revise with nothing said", S{S::Passed{}}, true, critique(false, 0.9f), reject(mismatch), true},
  };
  for (const Row& row : rows) {
    AiApprovalRequest request{{}, "task", "expected", "response", row.sandbox, row.self_verified};
    std::shared_ptr<FixedReviewer> reviewer;
    // Without a critique in the row the pointer stays null, which is how the gate sees that no
    // reviewer is available.
    if (row.review) reviewer = std::make_shared<FixedReviewer>(*row.review);
    EXPECT_EQ(run_ai_approval_gate(reviewer, request), row.expected) << row.name;
    if (reviewer) {
      // Exactly one request, so the gate may not ask a second time after an unfavourable or failed
      // review.
      EXPECT_EQ(reviewer->requests.size(), row.reviewer_asked ? 1u : 0u) << row.name;
    }
  }
}

// Joins the real reviewer to the gate. With no gateway the reviewer answers with a lenient accept
// at score 1, and the gate must still reject, even though the sandbox passed and the producer
// verified itself.
TEST(AiApprovalGate, AFailedReviewCallRejects) {
  std::shared_ptr<AnswerReviewer> reviewer = new_model_response_reviewer(invocation::gateway::ModelFrontContext{});
  AiApprovalRequest request{{}, "task", "expected", "response", SandboxSignal{SandboxSignal::Passed{}}, true};
  EXPECT_EQ(run_ai_approval_gate(reviewer, request),
            (AiApprovalDecision{{"approver unavailable (no reviewer) — default-fail"}, 0.0f, true}));
}

// Blank context lines are dropped and the others trimmed before they are indented, so " C "
// becomes "C" behind four spaces. The task always stands last and is not indented.
TEST(AiApprovalGate, TheReviewRequestNestsItsContextLines) {
  AiApprovalRequest request;
  request.context = {"A", "  ", " C "};
  request.task = "the task";
  EXPECT_EQ(compose_review_request(request), "A\n    C\nthe task");
  // With no context there is no leading newline, just the task.
  request.context.clear();
  EXPECT_EQ(compose_review_request(request), "the task");
}

}  // namespace
}  // namespace corvane::agent::review
