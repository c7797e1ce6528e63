// Token caps inside a turn: which cap applies and when it is reached, asking the turn's user
// through the asker in the task context (from any thread that carries the turn's context),
// approvals that last for the turn, and the budget pre-check's order of questions.

#include <thread>

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/seams.h"
#include "llm/stream_receiver.h"
#include "routing/component_token_caps.h"
#include "routing/model_accounting.h"
#include "runtime/task_context.h"
#include "runtime/turn_tokens.h"
#include "support/scripted_approver.h"
#include "support/temp_dir.h"

namespace corvane::routing {
namespace {

using Action = ComponentTokenCap::Action;
using corvane::testing::ScriptedAsker;

// The detail text is the same for a component cap and for a daily budget; only the kind, subject
// and first line of a question vary.
constexpr std::string_view kDetail =
    "You can boost this cap in the Console (config \u2192 Token caps), or proceed past it for the rest of this turn."
    "\n\nDo you want to proceed further?";

// The caps are process-wide: each test leaves none installed.
class TokenCapsInATurn : public ::testing::Test {
 protected:
  // Without this a cap left by one test would still be in force in the next one run by the same
  // process.
  void TearDown() override { install_component_token_caps({}); }
};

// One turn's task context: fresh counters, the asker (none: outside any way to ask) and the
// bindings.
runtime::TaskContext turn_context(std::shared_ptr<runtime::TurnAsker> asker, runtime::ComponentBindings bindings = {}) {
  runtime::TaskContext context;
  context.turn_tokens = std::make_shared<runtime::TurnTokenState>();
  context.asker = std::move(asker);
  // With no bindings the pointer stays unset instead of pointing at an empty map, so the cases
  // without bindings also cover a null pointer.
  if (!bindings.empty()) context.component_bindings = std::make_shared<const runtime::ComponentBindings>(bindings);
  return context;
}

// An empty string stands for a check that passed, so one comparison covers both the outcome and
// the exact message.
std::string refusal(const Result<void>& checked) { return checked ? std::string() : checked.error().message(); }

TEST_F(TokenCapsInATurn, WhichCapAppliesAndWhenItIsReached) {
  const std::vector<std::string> planner = {"planner"};
  // A cap is reached at its number, not above it: 999 of 1000 passes and 1000 of 1000 is refused.
  // A cap with a reference, such as {"planner", "p-1"}, applies only if the call carries the name
  // "planner" and the turn binds it to "p-1". It then reads the key "planner:p-1" alone: 500
  // tokens under "planner" and 99 under the combined key still pass a cap of 100.
  const struct {
    const char* name;
    ComponentTokenCap cap;
    std::vector<std::string> names;
    // The "day" cap compares with this number from the caller and not with the turn's counters, so
    // a caller that passes 0 does not reach a cap of 50.
    std::uint64_t day_total;
    runtime::ComponentBindings bindings;
    std::vector<std::pair<std::string, std::uint64_t>> counted;  // (cap key, tokens) spent before the check
    std::string refusal;                                          // empty: passes
  } cases[] = {
      {"turn below its cap", {"turn", "", 1000, Action::Stop}, {"agent"}, 0, {}, {{"agent", 999}}, ""},
      {"turn at its cap",
       {"turn", "", 1000, Action::Stop},
       {"agent"},
       0,
       {},
       {{"agent", 1000}},
       "token cap reached: 1000 of 1000 tokens for 'turn' \u2014 the cap is set in the Console (Token caps)"},
      {"day at its cap",
       {"day", "", 50, Action::Stop},
       {"agent"},
       50,
       {},
       {},
       "token cap reached: 50 of 50 tokens for 'day' \u2014 the cap is set in the Console (Token caps)"},
      {"a worker's check gives no day total", {"day", "", 50, Action::Stop}, {"worker"}, 0, {}, {}, ""},
      {"a referenced cap without its binding", {"planner", "p-1", 100, Action::Stop}, planner, 0, {},
       {{"planner", 500}}, ""},
      {"a referenced cap bound to another reference", {"planner", "p-1", 100, Action::Stop}, planner, 0,
       {{"planner", "p-2"}}, {{"planner", 500}, {"planner:p-2", 500}}, ""},
      {"a referenced cap counts only its combined key", {"planner", "p-1", 100, Action::Stop}, planner, 0,
       {{"planner", "p-1"}}, {{"planner", 500}, {"planner:p-1", 99}}, ""},
      {"a referenced cap at its cap",
       {"planner", "p-1", 100, Action::Stop},
       planner,
       0,
       {{"planner", "p-1"}},
       {{"planner:p-1", 100}},
       "token cap reached: 100 of 100 tokens for 'planner (p-1)' \u2014 the cap is set in the Console (Token caps)"},
      {"a binding whose name the call does not carry", {"planner", "p-1", 100, Action::Stop}, {"agent"}, 0,
       {{"planner", "p-1"}}, {{"planner:p-1", 100}}, ""},
      {"an ask cap with nobody to ask",
       {"turn", "", 10, Action::Ask},
       {"agent"},
       0,
       {},
       {{"agent", 10}},
       "stopped at the 'turn' token cap (10 of 10 tokens) \u2014 boost the cap in the Console config, or answer "
       "'proceed' next time"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    install_component_token_caps({c.cap});
    // The asker is null in every case, so an Ask cap cannot be approved here. It refuses too, but
    // with the "stopped at" message instead of "token cap reached".
    runtime::TaskContextScope scope(turn_context(nullptr, c.bindings));
    // The tokens go straight into the turn's counters under the exact key given, which lets a case
    // fill "planner" and "planner:p-1" with different amounts.
    for (const auto& [key, tokens] : c.counted) {
      runtime::current_task_context().turn_tokens->counters().add(std::vector<std::string>{key}, tokens);
    }
    EXPECT_EQ(refusal(check_token_caps(c.names, c.day_total)), c.refusal);
  }
}

TEST_F(TokenCapsInATurn, NothingInstalledPassesEvenOutsideATurn) {
  EXPECT_TRUE(check_token_caps(std::vector<std::string>{"agent"}, 1'000'000));
  install_component_token_caps({ComponentTokenCap{"turn", "", 1, Action::Ask}});
  // Outside a turn "turn" reads 0 and nothing is asked.
  EXPECT_TRUE(check_token_caps(std::vector<std::string>{"agent"}, 0));
  install_component_token_caps({ComponentTokenCap{"day", "", 1, Action::Ask}});
  // The day total comes with the call, so this cap is reached even outside a turn. With no turn
  // there is no asker, and an Ask cap then refuses.
  EXPECT_EQ(refusal(check_token_caps(std::vector<std::string>{"agent"}, 1)),
            "stopped at the 'day' token cap (1 of 1 tokens) \u2014 boost the cap in the Console config, or answer "
            "'proceed' next time");
}

TEST_F(TokenCapsInATurn, TheQuestionAsked) {
  install_component_token_caps({ComponentTokenCap{"worker", "w-1", 5, Action::Ask}});
  // The answers are used up in order, one for each question, and both are refusals.
  auto asker = std::make_shared<ScriptedAsker>(std::vector<bool>{false, false});
  runtime::TaskContextScope scope(turn_context(asker, {{"worker", "w-1"}}));
  // The usage is given under "worker" alone. Because the turn binds worker to "w-1", it must also
  // count under the combined key, the one this cap reads: 7 of 5.
  add_token_usage(std::vector<std::string>{"worker"}, 7);

  EXPECT_EQ(refusal(check_token_caps(std::vector<std::string>{"worker"}, 0)),
            "stopped at the 'worker (w-1)' token cap (7 of 5 tokens) \u2014 boost the cap in the Console config, or "
            "answer 'proceed' next time");
  EXPECT_EQ(refusal(check_daily_budget("daily total", 12, 10)),
            "daily token budget reached for 'daily total' (12 of 10 tokens) \u2014 raise the limit in the Console "
            "(token limits), or answer 'proceed' next time");
  // The subject of a question is the bare kind, "worker", while its text shows the reference as
  // well, "worker (w-1)". The budget question comes second, as it was checked second.
  EXPECT_EQ(asker->asked(),
            (std::vector<runtime::ApprovalQuestion>{
                {"token-cap", "worker", "Token cap reached: 7 of 5 tokens used for 'worker (w-1)'.", std::string(kDetail)},
                {"token-cap", "daily total", "Token cap reached: 12 of 10 tokens used for 'daily total'.",
                 std::string(kDetail)},
            }));
}

TEST_F(TokenCapsInATurn, AnApprovalLastsTheTurnAndTheNextTurnAsksAgain) {
  install_component_token_caps({ComponentTokenCap{"turn", "", 10, Action::Ask}});
  const std::vector<std::string> names = {"agent"};
  // Each pass builds a new context with fresh counters and approvals, so the second turn has to
  // ask again although the same cap stays installed.
  for (int turn = 0; turn < 2; ++turn) {
    SCOPED_TRACE(turn);
    auto asker = std::make_shared<ScriptedAsker>(std::vector<bool>{true, true});
    runtime::TaskContextScope scope(turn_context(asker));
    add_token_usage(names, 10);
    EXPECT_TRUE(check_token_caps(names, 0));
    // The turn now stands at 20 of 10, further over its cap than when it was approved, and still
    // passes without a question.
    add_token_usage(names, 10);
    EXPECT_TRUE(check_token_caps(names, 0));
    EXPECT_TRUE(check_daily_budget("daily total", 20, 10));  // another key: asked on its own
    EXPECT_TRUE(check_daily_budget("daily total", 30, 10));
    // Four checks lead to two questions: one for the turn cap and one for the daily budget.
    EXPECT_EQ(asker->asked().size(), 2u);
    // Approvals are kept by key. A cap uses its kind, a colon and its reference, empty here, hence
    // "turn:"; a budget uses "legacy:" and its label. Approving one therefore does not approve the
    // other.
    EXPECT_TRUE(runtime::current_task_context().turn_tokens->is_approved("turn:"));
    EXPECT_TRUE(runtime::current_task_context().turn_tokens->is_approved("legacy:daily total"));
  }
}

TEST_F(TokenCapsInATurn, OnlyTheExactStopStops) {
  // Published as written: "Stop" asks like any other action, "stop" stops.
  auto published = json::parse(R"([{"componentKind":"turn","capTokens":1,"action":"Stop"},
                                   {"componentKind":"day","capTokens":1,"action":"stop"}])");
  ASSERT_TRUE(published);
  install_component_token_caps(parse_component_token_caps(*published));
  auto asker = std::make_shared<ScriptedAsker>(std::vector<bool>{true, true});
  runtime::TaskContextScope scope(turn_context(asker));
  add_token_usage(std::vector<std::string>{"agent"}, 1);
  // Both caps stand at 1 of 1. The "turn" cap comes first, asks and is approved; the check then
  // goes on to "day", which stops without asking. An approval settles its own cap and not the
  // whole check.
  EXPECT_EQ(refusal(check_token_caps(std::vector<std::string>{"agent"}, 1)),
            "token cap reached: 1 of 1 tokens for 'day' \u2014 the cap is set in the Console (Token caps)");
  ASSERT_EQ(asker->asked().size(), 1u);
  EXPECT_EQ(asker->asked()[0].subject, "turn");
}

TEST_F(TokenCapsInATurn, WorkOnAnotherThreadWithTheTurnsContextAsksTheTurnsUser) {
  install_component_token_caps({ComponentTokenCap{"agent", "", 4, Action::Ask}});
  // A single answer is scripted, since the second check below must pass on the stored approval.
  auto asker = std::make_shared<ScriptedAsker>(std::vector<bool>{true});
  runtime::TaskContextScope scope(turn_context(asker));
  add_token_usage(std::vector<std::string>{"agent"}, 4);
  const auto caller = std::this_thread::get_id();
  // A stream's producer starts with the caller's context, as the usage pump does.
  auto stream = llm::start_stream<bool>("caps-test-pump", 1, [caller](auto& out, std::stop_token stop) {
    // If the producer ran on the caller's thread the value sent would be false, so the test cannot
    // pass without a real change of thread.
    const bool elsewhere = std::this_thread::get_id() != caller;
    (void)out.send(elsewhere && check_token_caps(std::vector<std::string>{"agent"}, 0, stop).has_value(), stop);
  });
  ASSERT_TRUE(stream);
  // The producer sends after its check has ended, so once the value is here the question has been
  // recorded and can be counted.
  EXPECT_EQ(stream->recv(), std::optional<bool>(true));
  EXPECT_EQ(asker->asked().size(), 1u);
  // The approval the other thread got holds here too: it is the turn's.
  EXPECT_TRUE(check_token_caps(std::vector<std::string>{"agent"}, 0));
  EXPECT_EQ(asker->asked().size(), 1u);
}

// The ledger starts with one record of 6 + 4 = 10 tokens for the agent. That reaches the daily
// limit of 10 and passes the agent's limit of 5, so both questions are due and their order can be
// seen.
class PrecheckQuestions : public TokenCapsInATurn {
 protected:
  void SetUp() override {
    ASSERT_TRUE(
        ledger::append_usage_record(ledger_path, ledger::new_usage_record("t", "agent", "chat", "m", false, "d", 6, 4)));
  }

  // Must stay above ledger_path: members are initialised in the order they are declared, and the
  // path is built from this directory.
  corvane::testing::TempDir dir;
  std::filesystem::path ledger_path = dir / "ledger.jsonl";
  const TokenLimits limits{10, {{"agent", 5}}, {}};
};

TEST_F(PrecheckQuestions, TheDailyLimitIsAskedFirstAndARefusalEndsThePrecheck) {
  auto asker = std::make_shared<ScriptedAsker>(std::vector<bool>{false});
  runtime::TaskContextScope scope(turn_context(asker));
  EXPECT_EQ(refusal(precheck_model_budget(limits, ledger_path, "agent", "m")),
            "daily token budget reached for 'daily total' (10 of 10 tokens) \u2014 raise the limit in the Console "
            "(token limits), or answer 'proceed' next time");
  // The agent's limit is passed as well, 10 of 5, but the refusal of the daily total ends the
  // precheck before it is asked about.
  ASSERT_EQ(asker->asked().size(), 1u);
  EXPECT_EQ(asker->asked()[0].subject, "daily total");
}

TEST_F(PrecheckQuestions, ApprovedLimitsAreNotAskedAgainInTheTurn) {
  auto asker = std::make_shared<ScriptedAsker>(std::vector<bool>{true, true});
  runtime::TaskContextScope scope(turn_context(asker));
  EXPECT_TRUE(precheck_model_budget(limits, ledger_path, "agent", "m"));
  // Two more tokens bring the ledger to 12, so the second precheck finds both limits exceeded
  // again and must pass on the approvals alone.
  ASSERT_TRUE(
      ledger::append_usage_record(ledger_path, ledger::new_usage_record("t", "agent", "chat", "m", false, "d", 1, 1)));
  EXPECT_TRUE(precheck_model_budget(limits, ledger_path, "agent", "m"));
  ASSERT_EQ(asker->asked().size(), 2u);
  // Both texts show 10 tokens, the figure before the second record; a question asked later would
  // show 12.
  EXPECT_EQ(asker->asked()[0].text, "Token cap reached: 10 of 10 tokens used for 'daily total'.");
  EXPECT_EQ(asker->asked()[1].text, "Token cap reached: 10 of 5 tokens used for 'agent'.");
}

}  // namespace
}  // namespace corvane::routing
