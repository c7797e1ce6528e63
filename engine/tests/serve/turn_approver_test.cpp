/*
 * Exercises the approver that puts a question to the user and blocks the asking thread until an
 * answer, a time-out or a stop ends the wait. Questions go out through a recording sink and are
 * registered in a shared pending table, where an answer is matched by request id. Since ask()
 * blocks, each test that answers or stops a question does so from a second thread, and only once
 * the prompt has been recorded. The tests also check what is left afterwards: an empty table, and
 * a closing notice where no answer came.
 */
#include "serve/turn_approver.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/action_descriptor.h"
#include "link/frame_sink.h"
#include "serve/pending_approvals.h"
#include "support/prompt_recorder.h"

namespace corvane::serve {
namespace {

using agent::ApprovalDecision;
using corvane::testing::PromptRecorder;
using std::chrono::hours;

// The sink and the table are declared before the approver because its initialiser uses them. The
// one-hour limit keeps time-outs out of the tests that use this approver; those about time-outs
// build their own with a short limit on the same sink and table.
struct TurnApproverTest : ::testing::Test {
  std::shared_ptr<PromptRecorder> sink = std::make_shared<PromptRecorder>();
  std::shared_ptr<PendingApprovals> pending = std::make_shared<PendingApprovals>();
  TurnApprover approver{"turn-42", sink, pending, hours(1)};
  std::stop_source turn_stop;  // the turn's stop, for the tests that stop it

  // Answers the turn's question once it is shown.
  std::thread answer_when_shown(std::size_t prompt, std::string answer) {
    // Waiting for the prompt first yields its request id, and resolve() returning true shows that
    // a question is already registered when the user sees it.
    return std::thread([this, prompt, answer] {
      EXPECT_TRUE(pending->resolve(sink->wait_for_prompt(prompt).request_id, approval_answer_from_text(answer)));
    });
  }
};

TEST_F(TurnApproverTest, ShowsThePromptAndReturnsTheAnswer) {
  struct Case {
    std::string answer;
    ApprovalDecision expected;
  };
  // An answer that is not a recognised yes denies: even "ok" does not approve.
  const Case cases[] = {{"yes", ApprovalDecision::Approve}, {"APPROVE", ApprovalDecision::Approve},
                        {"no", ApprovalDecision::Deny}, {"ok", ApprovalDecision::Deny}};
  std::size_t shown = 0;
  for (const Case& c : cases) {
    // Prompts are counted from 1 over the whole fixture, so the fourth case waits for prompt 4.
    // The thread starts before ask(), which would otherwise block with nobody to answer.
    std::thread user = answer_when_shown(++shown, c.answer);
    EXPECT_EQ(approver.ask(agent::describe_action("shell", "rm -rf build"), "$ rm -rf build", {}), c.expected)
        << c.answer;
    user.join();
    EXPECT_EQ(pending->size(), 0u);
  }
  link::TurnEvent::ApprovalRequest prompt = sink->wait_for_prompt(1);
  // The id is the turn id, a colon and the question's number within the turn.
  EXPECT_EQ(prompt.request_id, "turn-42:1");
  EXPECT_EQ(sink->wait_for_prompt(4).request_id, "turn-42:4");
  // Answered questions send no closing notice.
  EXPECT_TRUE(sink->notices().empty());
  EXPECT_EQ(prompt.kind, "approve");
  // The wording comes from the action descriptor, not from the "$ rm -rf build" passed beside it.
  EXPECT_EQ(prompt.prompt, "run rm -rf build");
  EXPECT_EQ(prompt.choices, (std::vector<std::string>{"yes", "no"}));
}

TEST_F(TurnApproverTest, TheDetailFollowsTheSummary) {
  std::thread user = answer_when_shown(1, "yes");
  agent::ActionDescriptor question{"token-cap", "turn", "Token cap reached.",
                                   "Do you want to proceed further?"};
  EXPECT_EQ(approver.ask(question, std::nullopt, {}), ApprovalDecision::Approve);
  user.join();
  EXPECT_EQ(sink->wait_for_prompt(1).prompt, "Token cap reached.\n\nDo you want to proceed further?");
}

TEST_F(TurnApproverTest, TimeoutLeavesItUnansweredAndRemovesTheQuestion) {
  TurnApprover quick("turn-7", sink, pending, std::chrono::milliseconds(20));
  EXPECT_EQ(quick.ask(agent::describe_action("write_file", "a.txt"), std::nullopt, {}),
            ApprovalDecision::Unanswered);
  EXPECT_EQ(pending->size(), 0u);
  // The late answer finds nothing, and the surface was told the question closed.
  EXPECT_FALSE(pending->resolve("turn-7:1", ApprovalAnswer::Approve));
  EXPECT_EQ(sink->notices(), (std::vector<std::pair<std::string, std::string>>{{"approval_closed", "turn-7:1"}}));
}

// A question nobody answers held the turn its whole time-out without a frame: between the
// prompt and the close it says, at every interval, that it still waits and for how long.
TEST_F(TurnApproverTest, AnUnansweredQuestionSaysThatItWaits) {
  // With a 30 ms limit and a 10 ms interval, notices fall at 10 and 20 ms, and the close takes the
  // place of a third.
  TurnApprover quick("turn-8", sink, pending, std::chrono::milliseconds(30), std::chrono::milliseconds(10));
  EXPECT_EQ(quick.ask(agent::describe_action("write_file", "a.txt"), std::nullopt, {}),
            ApprovalDecision::Unanswered);
  // About 20 and then 10 ms remain, yet both notices read "1 s left" rather than 0, so the same
  // pair is expected twice.
  const std::pair<std::string, std::string> waiting{
      "approval_waiting", "turn-8:1: waiting for your answer, 1 s left; without one the action does not run"};
  EXPECT_EQ(sink->notices(),
            (std::vector<std::pair<std::string, std::string>>{waiting, waiting, {"approval_closed", "turn-8:1"}}));
}

// A "yes" meant for a question that timed out once approved the turn's next question
// (`rm -rf ~` after `ls`): it must leave the next one waiting for its own answer.
TEST_F(TurnApproverTest, LateAnswerToAClosedQuestionDoesNotApproveTheNext) {
  TurnApprover quick("turn-9", sink, pending, std::chrono::milliseconds(300));
  EXPECT_EQ(quick.ask(agent::describe_action("shell", "ls"), std::nullopt, {}), ApprovalDecision::Unanswered);
  // Starts as a value the test does not expect, so the check at the end proves that ask() returned
  // Unanswered.
  ApprovalDecision second = ApprovalDecision::ApproveSession;
  std::thread agent(
      [&] { second = quick.ask(agent::describe_action("shell", "rm -rf ~"), std::nullopt, {}); });
  // The late answer has to arrive while question 2 is open; sent earlier, it would prove nothing
  // about the next question.
  EXPECT_EQ(sink->wait_for_prompt(2).request_id, "turn-9:2");
  EXPECT_FALSE(pending->resolve(sink->wait_for_prompt(1).request_id, ApprovalAnswer::Approve));
  // Question 2 is still registered, untouched by the answer to question 1.
  EXPECT_EQ(pending->size(), 1u);
  agent.join();
  EXPECT_EQ(second, ApprovalDecision::Unanswered);
  // One closing notice for each of the two questions that ran out.
  EXPECT_EQ(sink->notices().size(), 2u);
}

TEST_F(TurnApproverTest, StopLeavesItUnansweredAndRemovesTheQuestion) {
  // The stop is requested only after the prompt is shown, so it interrupts a wait in progress.
  // With an hour on the clock, nothing else could end this question.
  std::thread user([&] {
    sink->wait_for_prompt(1);
    turn_stop.request_stop();
  });
  EXPECT_EQ(approver.ask(agent::describe_action("shell", "make"), std::nullopt, turn_stop.get_token()),
            ApprovalDecision::Unanswered);
  user.join();
  EXPECT_EQ(pending->size(), 0u);
  // A stop cleans up just as a time-out does: the question leaves the table and the surface hears
  // that it closed.
  EXPECT_EQ(sink->notices(), (std::vector<std::pair<std::string, std::string>>{{"approval_closed", "turn-42:1"}}));
}

TEST_F(TurnApproverTest, ConcurrentQuestionsAreAskedOneAtATimeInOrder) {
  ApprovalDecision first = ApprovalDecision::ApproveSession;
  ApprovalDecision second = ApprovalDecision::ApproveSession;
  std::thread first_agent(
      [&] { first = approver.ask(agent::describe_action("shell", "one"), std::nullopt, {}); });
  // Fixes the order: the second agent starts only when the first question is already showing.
  sink->wait_for_prompt(1);
  std::thread second_agent(
      [&] { second = approver.ask(agent::describe_action("shell", "two"), std::nullopt, {}); });
  // The second question is not shown (nor registered over the first) while the first waits.
  EXPECT_EQ(sink->count(), 1u);
  EXPECT_EQ(sink->wait_for_prompt(1).prompt, "run one");
  EXPECT_TRUE(pending->resolve("turn-42:1", ApprovalAnswer::Approve));
  // Joining before the read makes the agent thread's write to `first` visible here.
  first_agent.join();
  EXPECT_EQ(first, ApprovalDecision::Approve);

  // Prompt 2 appears only once the first question is settled. Its answer differs from the first,
  // so a mix-up of the two would show.
  EXPECT_EQ(sink->wait_for_prompt(2).prompt, "run two");
  EXPECT_TRUE(pending->resolve("turn-42:2", ApprovalAnswer::Deny));
  second_agent.join();
  EXPECT_EQ(second, ApprovalDecision::Deny);
}

}  // namespace
}  // namespace corvane::serve
