/*
 * Checks how a question waiting for approval is registered under an id, answered from elsewhere,
 * and closed without an answer. The asker holds the PendingAnswer that register_request returns
 * and waits on it, while resolve finds the entry by id, delivers the answer and reports whether
 * anyone received it. A wait that ends without an answer gives nullopt.
 */
#include "serve/pending_approvals.h"

#include <optional>
#include <thread>

#include <gtest/gtest.h>

namespace corvane::serve {
namespace {

using std::chrono::hours;

TEST(PendingApprovalsTest, AnswerTextsMapToApproveOrDeny) {
  struct Case {
    std::string text;
    ApprovalAnswer expected;
  };
  // Case is ignored but the whole text must match: "APPROVE" approves, while " yes" and "approved"
  // do not. Anything unrecognised, the empty text included, denies.
  const Case cases[] = {{"yes", ApprovalAnswer::Approve},   {"APPROVE", ApprovalAnswer::Approve},
                        {"Yes", ApprovalAnswer::Approve},   {"ok", ApprovalAnswer::Deny},
                        {" yes", ApprovalAnswer::Deny},     {"", ApprovalAnswer::Deny},
                        {"no", ApprovalAnswer::Deny},       {"approved", ApprovalAnswer::Deny}};
  for (const Case& c : cases) EXPECT_EQ(approval_answer_from_text(c.text), c.expected) << c.text;
}

TEST(PendingApprovalsTest, ResolveDeliversOnceAndRemovesTheEntry) {
  PendingApprovals pending;
  PendingAnswer answer = pending.register_request("turn-1");
  EXPECT_EQ(pending.size(), 1u);
  EXPECT_FALSE(pending.resolve("turn-2", ApprovalAnswer::Approve));
  EXPECT_TRUE(pending.resolve("turn-1", ApprovalAnswer::Approve));
  // The answer was delivered before the wait began and is kept for it, so the hour is never used
  // up.
  EXPECT_EQ(answer.wait_for(hours(1)), ApprovalAnswer::Approve);
  EXPECT_EQ(pending.size(), 0u);
  // A second answer for the same id finds nothing.
  EXPECT_FALSE(pending.resolve("turn-1", ApprovalAnswer::Deny));
}

TEST(PendingApprovalsTest, AnswerReachesAWaitingThread) {
  PendingApprovals pending;
  PendingAnswer answer = pending.register_request("turn-1");
  std::optional<ApprovalAnswer> got;
  // resolve may run before or after this thread starts waiting; both orders must deliver. `got` is
  // read only after join, so the threads do not race on it.
  std::thread waiter([&] { got = answer.wait_for(hours(1)); });
  EXPECT_TRUE(pending.resolve("turn-1", ApprovalAnswer::Deny));
  waiter.join();
  EXPECT_EQ(got, ApprovalAnswer::Deny);
}

TEST(PendingApprovalsTest, ReplacedQuestionSeesItClosed) {
  PendingApprovals pending;
  PendingAnswer first = pending.register_request("turn-1");
  // Registering the same id again replaces the entry: the first asker is released without an
  // answer, and the size stays 1.
  PendingAnswer second = pending.register_request("turn-1");
  EXPECT_EQ(first.wait_for(hours(1)), std::nullopt);  // closed at once, no waiting
  EXPECT_EQ(pending.size(), 1u);
  EXPECT_TRUE(pending.resolve("turn-1", ApprovalAnswer::Approve));
  EXPECT_EQ(second.wait_for(hours(1)), ApprovalAnswer::Approve);
}

TEST(PendingApprovalsTest, ResolveAfterTheAskerWentAwayIsFalseAndLeavesNothing) {
  PendingApprovals pending;
  { PendingAnswer gone = pending.register_request("turn-1"); }
  // The asker's object died with the block above, so there is nobody to deliver to.
  EXPECT_FALSE(pending.resolve("turn-1", ApprovalAnswer::Approve));
  EXPECT_EQ(pending.size(), 0u);
}

TEST(PendingApprovalsTest, StopEndsTheWait) {
  PendingApprovals pending;
  PendingAnswer answer = pending.register_request("turn-1");
  std::stop_source stop;
  stop.request_stop();
  // The stop was requested before the wait, which must notice it at once instead of lasting the
  // hour.
  EXPECT_EQ(answer.wait_for(hours(1), stop.get_token()), std::nullopt);
}

}  // namespace
}  // namespace corvane::serve
