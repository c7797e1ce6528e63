/*
 * Checks that ApproverAsker turns a question into one agent action, puts it to the turn's approver
 * and maps the decision to an AskAnswer, with a scripted approver in the user's place.
 */
#include "serve/turn/approver_asker.h"

#include <gtest/gtest.h>

#include "agent/approver.h"
#include "support/scripted_approver.h"

namespace corvane::serve::turn {
namespace {

using agent::ApprovalDecision;

TEST(ApproverAsker, AsksTheQuestionAsAnActionAndReadsTheDecision) {
  using runtime::AskAnswer;
  // Both approving decisions collapse to Approved, so the answer does not tell a session-wide
  // approval from a single one. Unanswered stays distinct from Refused.
  const struct {
    ApprovalDecision decision;
    AskAnswer approved;
  } cases[] = {{ApprovalDecision::Approve, AskAnswer::Approved},
               {ApprovalDecision::ApproveSession, AskAnswer::Approved},
               {ApprovalDecision::Deny, AskAnswer::Refused},
               {ApprovalDecision::Unanswered, AskAnswer::Unanswered}};
  for (const auto& c : cases) {
    auto approver = std::make_shared<testing::ScriptedApprover>(std::vector<ApprovalDecision>{c.decision});
    ApproverAsker asker(approver);
    EXPECT_EQ(asker.ask({"token-cap", "planner", "Token cap reached: 3 of 2 tokens used for 'planner'.", "Go on?"}, {}),
              c.approved);
    EXPECT_EQ(approver->actions(), (std::vector<agent::ActionDescriptor>{
                                       {"token-cap", "planner", "Token cap reached: 3 of 2 tokens used for 'planner'.",
                                        std::string("Go on?")}}));
  }
}

TEST(ApproverAsker, AQuestionWithoutDetailShowsNone) {
  auto approver = std::make_shared<testing::ScriptedApprover>(std::vector<ApprovalDecision>{});
  ApproverAsker asker(approver);
  EXPECT_EQ(asker.ask({"token-cap", "turn", "Token cap reached.", ""}, {}), runtime::AskAnswer::Refused);
  ASSERT_EQ(approver->actions().size(), 1u);
  // The empty fourth field must arrive as nullopt, not as an empty string.
  EXPECT_EQ(approver->actions()[0].detail, std::nullopt);
}

TEST(ApproverAsker, OnceTheTurnLetItsApproverGoNothingIsApproved) {
  auto approver = std::make_shared<testing::ScriptedApprover>(std::vector<ApprovalDecision>{ApprovalDecision::Approve});
  ApproverAsker asker(approver);
  std::weak_ptr<testing::ScriptedApprover> watched = approver;
  // This drops the test's only strong reference, so expiry shows that the asker holds none. The
  // scripted Approve can then no longer be reached, and the question counts as Unanswered.
  approver.reset();
  EXPECT_TRUE(watched.expired()) << "the asker does not keep the turn's approver alive";
  EXPECT_EQ(asker.ask({"token-cap", "turn", "Token cap reached.", ""}, {}), runtime::AskAnswer::Unanswered);
}

}  // namespace
}  // namespace corvane::serve::turn
