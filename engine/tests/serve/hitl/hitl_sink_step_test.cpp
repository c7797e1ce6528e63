// Human approval at boot: which line the step prints, what it installs, and that the sink it
// installs works over the tables it hands back (the waiting questions first, the turns' frame
// sinks second).

#include "serve/boot/agent_phase.h"

#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/status_line.h"
#include "invocation/hitl_sink.h"
#include "link/frame_sink.h"
#include "published_config/engine_feature_flags.h"
#include "runtime/task_context.h"
#include "serve/approvals/approval_surfaces.h"
#include "serve/pending_approvals.h"

namespace corvane::serve::boot {
namespace {

using invocation::HitlDecision;
using namespace std::chrono_literals;

constexpr const char* kActive = "corvane: HITL: ACTIVE — config approval rules gate the served turn";
constexpr const char* kReuse = "corvane: HITL: sink already installed (reuse)";
constexpr const char* kInert = "corvane: HITL: inert (no approval rules enabled)";

// A sink that answers without asking anyone, to tell it apart from the approval sink.
class ExpiringSink final : public invocation::HitlSink {
 public:
  HitlDecision request_approval(const invocation::HitlApprovalRequest&, std::stop_token) const override {
    return HitlDecision::expired();
  }
};

invocation::HitlApprovalRequest ask() {
  invocation::HitlApprovalRequest request;
  request.boundary.kind = "worker";
  request.boundary.target_ref = "deploy.site";
  request.boundary.operation = "invoke";
  return request;
}

std::vector<std::string> activate(invocation::HitlSinkHolder& holder, bool active, ApprovalTables& tables) {
  ScopedStatusCapture capture;
  tables = activate_hitl_sink(holder, active);
  return capture.lines();
}

void expect_empty(const ApprovalTables& tables) {
  ASSERT_TRUE(tables.pending);
  ASSERT_TRUE(tables.surfaces);
  EXPECT_EQ(tables.pending->size(), 0u);
  EXPECT_FALSE(tables.surfaces->get("turn-1"));
}

TEST(HitlActivation, LineAndInstallationByApprovalStateAndEarlierSink) {
  struct Row {
    const char* name;
    bool active;
    bool installed_before;
    const char* line;
    bool installs;
  };
  const Row rows[] = {
      {"no approval rule enabled", false, false, kInert, false},
      {"approval rules on", true, false, kActive, true},
      {"approval rules on, a sink already there", true, true, kReuse, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    invocation::HitlSinkHolder holder;
    auto earlier = std::make_shared<const ExpiringSink>();
    if (row.installed_before) {
      ASSERT_TRUE(holder.install(earlier, true));
    }
    ApprovalTables tables;
    EXPECT_EQ(activate(holder, row.active, tables), std::vector<std::string>{row.line});
    expect_empty(tables);
    auto current = holder.current(row.active);
    if (row.installs) {
      // The approval sink denies a call made outside any turn instead of answering it.
      EXPECT_EQ(current->request_approval(ask(), {}),
                HitlDecision::denied("no interactive approval surface (no turn trace)"));
    } else if (row.installed_before) {
      EXPECT_EQ(current, earlier) << "the earlier sink stays";
    } else {
      EXPECT_TRUE(holder.install(earlier, true)) << "nothing was installed";
    }
  }
}

TEST(HitlActivation, TheProcessSinkFollowsTheRecordedFlagsAndServesTheFirstTables) {
  if (!published_config::engine_feature_flags()) {
    ScopedStatusCapture capture;
    ApprovalTables tables = activate_hitl_sink();
    EXPECT_EQ(capture.lines(), std::vector<std::string>{kInert}) << "no configuration served";
    expect_empty(tables);
  }
  published_config::EngineFeatureFlags flags;
  flags.approval_rules = true;
  published_config::write_engine_feature_flags(flags);
  ASSERT_TRUE(invocation::human_approval_active());

  ApprovalTables first;
  ApprovalTables second;
  {
    ScopedStatusCapture capture;
    first = activate_hitl_sink();
    second = activate_hitl_sink();
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{kActive, kReuse}));
  }
  expect_empty(second);

  // A question asked from a turn shows on the frame sink registered in the first call's
  // surfaces and waits in its pending table until answered there.
  auto queue = std::make_shared<link::TurnFrameQueue>(link::kTurnFrameQueueCapacity);
  auto registration = approvals::register_approval_surface(first.surfaces, "turn-7", link::make_turn_frame_sink(queue));
  auto decision = std::async(std::launch::async, [] {
    runtime::TaskContext context;
    context.trace = runtime::TraceContext{"turn-7", std::nullopt, "turn-7"};
    runtime::TaskContextScope scope(std::move(context));
    return invocation::hitl_sink()->request_approval(ask(), {});
  });
  auto frame = queue->recv_for(10s);
  ASSERT_TRUE(frame);
  const auto* question = std::get_if<link::ApprovalRequestFrame>(&frame->frame);
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(first.pending->size(), 1u);
  EXPECT_EQ(second.pending->size(), 0u);
  EXPECT_TRUE(first.pending->resolve(question->request_id, ApprovalAnswer::Approve));
  ASSERT_EQ(decision.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(decision.get(), HitlDecision::approved());
}

}  // namespace
}  // namespace corvane::serve::boot
