// The human approval sink over real turn frame sinks: where a question goes, how long it
// waits, how answers find their question, and its installation into the sink holder.

#include "serve/approvals/surface_hitl_sink.h"

#include <chrono>
#include <future>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "core/json.h"
#include "link/frame_sink.h"
#include "runtime/task_context.h"
#include "serve/approvals/approval_surfaces.h"
#include "serve/pending_approvals.h"

namespace corvane::serve::approvals {
namespace {

using invocation::HitlDecision;
using namespace std::chrono_literals;

// Lets a test play both ends of a question. The sink looks up the current turn in `surfaces`,
// sends the question as a frame into `queue`, and waits until `pending` is resolved, the question
// expires or a stop arrives. `surfaces` and `pending` must be declared before `sink`, whose
// initializer reads them.
struct Approvals {
  std::shared_ptr<ApprovalSurfaces> surfaces = std::make_shared<ApprovalSurfaces>();
  std::shared_ptr<PendingApprovals> pending = std::make_shared<PendingApprovals>();
  SurfaceHitlSink sink{surfaces, pending};
  std::shared_ptr<link::TurnFrameQueue> queue = std::make_shared<link::TurnFrameQueue>(link::kTurnFrameQueueCapacity);
  std::optional<SurfaceRegistration> registration;

  void open_turn(const std::string& turn_id) {
    // Kept in a member because dropping the registration removes the surface; a local one would
    // end the turn on return.
    registration.emplace(register_approval_surface(surfaces, turn_id, link::make_turn_frame_sink(queue)));
  }
  // The next approval question the turn was sent.
  std::optional<link::ApprovalRequestFrame> next_question(std::chrono::milliseconds limit = 5s) {
    // The limit is an upper bound, so a frame that arrives sooner returns at once. A timeout and a
    // frame of another type both give nullopt, and that other frame is consumed.
    auto frame = queue->recv_for(limit);
    if (!frame) return std::nullopt;
    const auto* question = std::get_if<link::ApprovalRequestFrame>(&frame->frame);
    if (!question) return std::nullopt;
    return *question;
  }
};

// The sink takes the turn from the task context, not from an argument, so a test must open a
// TaskContextScope with this around the call.
runtime::TaskContext in_turn(const std::string& turn_id) {
  runtime::TaskContext context;
  context.trace = runtime::TraceContext{turn_id, std::nullopt, turn_id};
  return context;
}

// The default is JSON null, which leaves both the expiry and the message to their fallbacks.
invocation::HitlApprovalRequest ask(json::Value behaviour = nullptr) {
  invocation::HitlApprovalRequest request;
  request.boundary.kind = "worker";
  request.boundary.target_ref = "deploy.site";
  request.boundary.operation = "invoke";
  request.approval = std::move(behaviour);
  return request;
}

TEST(ApprovalSink, WithoutATurnOrItsSurfaceTheCallIsDeniedSilently) {
  Approvals approvals;
  approvals.open_turn("turn-1");
  EXPECT_EQ(approvals.sink.request_approval(ask(), {}),
            HitlDecision::denied("no interactive approval surface (no turn trace)"));
  {
    runtime::TaskContextScope scope(in_turn("turn-2"));
    EXPECT_EQ(approvals.sink.request_approval(ask(), {}),
              HitlDecision::denied("no interactive approval surface for this session"));
  }
  approvals.registration.reset();  // the turn ended
  {
    runtime::TaskContextScope scope(in_turn("turn-1"));
    EXPECT_EQ(approvals.sink.request_approval(ask(), {}),
              HitlDecision::denied("no interactive approval surface for this session"));
  }
  // `approvals` holds the queue itself, so it outlives the registration, and a frame sent by any
  // of the three calls would still be found here.
  EXPECT_FALSE(approvals.next_question(50ms)) << "nothing was asked";
  EXPECT_EQ(approvals.pending->size(), 0u);
}

TEST(ApprovalSink, ExpiryAndMessageFromTheBehaviour) {
  struct ExpiryRow {
    const char* behaviour;
    std::chrono::seconds expiry;
  };
  // Only a positive number written as an integer counts: 30.0 and 3e1 equal 30 but still fall back
  // to 86400 s, one day. The last row is 2^64 - 1, too large for signed 64-bit seconds, and must
  // clamp to the maximum instead of wrapping to -1.
  const ExpiryRow expiries[] = {
      {R"({"expiresInSec":30})", 30s},  {R"({"expiresInSec":"30"})", 86400s}, {R"({"expiresInSec":0})", 86400s},
      {R"({"expiresInSec":-5})", 86400s}, {R"({"expiresInSec":30.0})", 86400s}, {R"({"expiresInSec":3e1})", 86400s},
      {R"({})", 86400s},                 {"null", 86400s},                     {"[30]", 86400s},
      {R"({"expiresInSec":18446744073709551615})", std::chrono::seconds::max()},
  };
  for (const auto& row : expiries) {
    auto behaviour = json::parse(row.behaviour);
    ASSERT_TRUE(behaviour) << row.behaviour;
    EXPECT_EQ(approval_expiry(*behaviour), row.expiry) << row.behaviour;
  }
  const std::string fallback = "Human approval required: worker deploy.site (invoke)";
  struct MessageRow {
    const char* behaviour;
    std::string message;
  };
  // A usable message keeps its outer spaces. Whether it is blank is judged with Unicode spaces
  // included: U+3000 counts, so the second row falls back.
  const MessageRow messages[] = {
      {R"({"message":"  Deploy the site?  "})", "  Deploy the site?  "},
      {R"({"message":" \t\u3000 "})", fallback},
      {R"({"message":7})", fallback},
      {"null", fallback},
  };
  for (const auto& row : messages) {
    auto behaviour = json::parse(row.behaviour);
    ASSERT_TRUE(behaviour) << row.behaviour;
    EXPECT_EQ(approval_message(*behaviour, ask().boundary), row.message) << row.behaviour;
  }
  const std::regex id("hitl_[0-9a-f]{32}");
  const std::string first = new_approval_request_id();
  EXPECT_TRUE(std::regex_match(first, id)) << first;
  EXPECT_NE(first, new_approval_request_id());
}

TEST(ApprovalSink, TwoQuestionsOfOneTurnAnsweredOutOfOrder) {
  Approvals approvals;
  approvals.open_turn("turn-1");
  // request_approval blocks until it is answered, so each question needs its own thread, and the
  // scope is opened inside that thread, where the sink reads it.
  auto asking = [&](std::string message) {
    return std::async(std::launch::async, [&approvals, message] {
      runtime::TaskContextScope scope(in_turn("turn-1"));
      return approvals.sink.request_approval(ask(json::Value{{"message", message}}), {});
    });
  };
  auto first = asking("first?");
  // Taking the first frame before the second question starts fixes which is which; started
  // together, the two threads could send in either order.
  auto first_question = approvals.next_question();
  ASSERT_TRUE(first_question);
  auto second = asking("second?");
  auto second_question = approvals.next_question();
  ASSERT_TRUE(second_question);
  EXPECT_EQ(*first_question, (link::ApprovalRequestFrame{first_question->request_id, "approve", "first?",
                                                         {"approve", "deny"}}));
  EXPECT_EQ(second_question->prompt, "second?");
  EXPECT_NE(first_question->request_id, second_question->request_id);

  // The later question is answered first and its call returns while the earlier one still waits,
  // so answers must be matched by id and not by arrival.
  EXPECT_TRUE(approvals.pending->resolve(second_question->request_id, ApprovalAnswer::Deny));
  EXPECT_EQ(second.get(), HitlDecision::denied());
  EXPECT_TRUE(approvals.pending->resolve(first_question->request_id, ApprovalAnswer::Approve));
  EXPECT_EQ(first.get(), HitlDecision::approved());
}

TEST(ApprovalSink, AnExpiredQuestionIgnoresALateAnswerAndAStopClosesIt) {
  Approvals approvals;
  approvals.open_turn("turn-1");
  runtime::TaskContextScope scope(in_turn("turn-1"));
  // Blocks this thread for the full second, as nobody answers. The frame stays in the queue
  // afterwards, which is how the id for the late answer is obtained.
  EXPECT_EQ(approvals.sink.request_approval(ask(json::Value{{"expiresInSec", 1}}), {}), HitlDecision::expired());
  auto question = approvals.next_question();
  ASSERT_TRUE(question);
  // False because expiry already removed the entry, so a late approval has nothing left to act on.
  EXPECT_FALSE(approvals.pending->resolve(question->request_id, ApprovalAnswer::Approve));
  EXPECT_EQ(approvals.pending->size(), 0u);

  std::stop_source stop;
  // Stopped before the question is asked. ask() sets no expiry, so a sink that ignored the token
  // would wait a whole day here.
  stop.request_stop();
  EXPECT_EQ(approvals.sink.request_approval(ask(), stop.get_token()), HitlDecision::denied("approval channel closed"));
  EXPECT_EQ(approvals.pending->size(), 0u);
}

TEST(ApprovalSink, AnEarlyAskLeavesTheSlotForTheRealSink) {
  auto surfaces = std::make_shared<ApprovalSurfaces>();
  auto pending = std::make_shared<PendingApprovals>();
  {
    invocation::HitlSinkHolder holder;
    // With approval inactive nothing is installed, and the holder goes on handing out its no-op
    // sink.
    EXPECT_FALSE(install_hitl_sink(holder, surfaces, pending, /*approval_active=*/false));
    EXPECT_NE(std::dynamic_pointer_cast<const invocation::NoopHitlSink>(holder.current(false)), nullptr);
  }
  invocation::HitlSinkHolder holder;
  // Asked before boot installed anything: denied while approval is active, approved while not.
  EXPECT_EQ(holder.current(true)->request_approval(ask(), {}).kind, HitlDecision::Kind::Denied);
  EXPECT_EQ(holder.current(false)->request_approval(ask(), {}), HitlDecision::approved());
  EXPECT_TRUE(install_hitl_sink(holder, surfaces, pending, true));
  EXPECT_NE(std::dynamic_pointer_cast<const SurfaceHitlSink>(holder.current(true)), nullptr);
  // Once the real sink is in place the argument no longer matters, and false returns it too.
  EXPECT_NE(std::dynamic_pointer_cast<const SurfaceHitlSink>(holder.current(false)), nullptr);
  EXPECT_FALSE(install_hitl_sink(holder, surfaces, pending, true)) << "installed once";
}

TEST(ApprovalSink, ARegistrationHoldsItsSurfaceUntilDropped) {
  auto surfaces = std::make_shared<ApprovalSurfaces>();
  auto queue = std::make_shared<link::TurnFrameQueue>(8);
  auto sink = link::make_turn_frame_sink(queue);
  {
    SurfaceRegistration registration = register_approval_surface(surfaces, "turn-1", sink);
    EXPECT_EQ(surfaces->get("turn-1"), sink);
    // Ownership passes to `moved`, and the move itself must not unregister the turn. Both objects
    // end with this block, after which the lookup gives null.
    SurfaceRegistration moved = std::move(registration);
    EXPECT_EQ(surfaces->get("turn-1"), sink) << "a moved registration still holds it";
  }
  EXPECT_EQ(surfaces->get("turn-1"), nullptr);
  // Removing an id that was never registered must be harmless; the test passes if the call simply
  // returns.
  surfaces->remove("never-there");
}

}  // namespace
}  // namespace corvane::serve::approvals
