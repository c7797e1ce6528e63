// Every answer the user's surface can give to a turn's approval question, delivered as the
// link delivers it (a `control` envelope through the control operations and the engine's
// control plane), ends the question approved or denied, on a built-in write and on an MCP
// write: the write runs only on an approval, and the model is told which of "the user said
// no" and "nobody answered" happened.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>

#include "agent/actions/tool_dispatch.h"
#include "agent/tool_context.h"
#include "core/seams.h"
#include "link/control_ops.h"
#include "link/link_fakes.h"
#include "mcp/mcp_client.h"
#include "runtime/task_context.h"
#include "serve/control/engine_control_plane.h"
#include "serve/pending_approvals.h"
#include "serve/turn/approver_asker.h"
#include "serve/turn_approver.h"
#include "support/fake_mcp_transport.h"
#include "support/fixed_worker_catalogue.h"
#include "support/prompt_recorder.h"
#include "support/recording_event_sink.h"
#include "support/temp_workspace.h"

namespace corvane::serve {
namespace {

using namespace std::chrono_literals;

// How the question ends: approved, refused by the user, or with no answer.
enum class Ending { Approved, Refused, Unanswered };

struct ControlAnswer {
  const char* name;
  // The control the surface sends for the question; none: the user never answers.
  std::function<std::optional<link::Control>(const std::string& request_id)> control;
  Ending ending;
};

const ControlAnswer kAnswers[] = {
    {"approve true", [](const std::string& id) { return link::Control{.op = link::ApproveOp{true}, .request_id = id}; },
     Ending::Approved},
    {"approve false",
     [](const std::string& id) { return link::Control{.op = link::ApproveOp{false}, .request_id = id}; },
     Ending::Refused},
    {"respond yes", [](const std::string& id) { return link::Control{.op = link::RespondOp{id, "yes"}}; },
     Ending::Approved},
    {"respond no", [](const std::string& id) { return link::Control{.op = link::RespondOp{id, "no"}}; },
     Ending::Refused},
    {"never", [](const std::string&) { return std::optional<link::Control>(); }, Ending::Unanswered},
};

// One turn's question and the user's surface that answers it through the link.
struct AnsweredTurn {
  std::shared_ptr<corvane::testing::PromptRecorder> sink = std::make_shared<corvane::testing::PromptRecorder>();
  std::shared_ptr<PendingApprovals> pending = std::make_shared<PendingApprovals>();
  // A question nobody answers closes fast here; in a served turn it waits 300 s.
  std::shared_ptr<TurnApprover> approver = std::make_shared<TurnApprover>("turn-1", sink, pending, 50ms);
  control::EngineControlPlane plane{control::ControlPlaneDeps{.approvals = pending}};
  link::testing::Party engine;
  link::EngineIdentityPtr identity = link::testing::make_identity(engine);
  std::shared_ptr<link::testing::MemoryLink> sent = std::make_shared<link::testing::MemoryLink>();
  link::RunningTurns running;

  // Runs `write` while the surface answers the first question it is shown with `answer`.
  template <typename Write>
  auto answering(const ControlAnswer& answer, Write write) {
    std::jthread surface([&] {
      std::optional<link::Control> control = answer.control(sink->wait_for_prompt(1).request_id);
      if (!control) return;
      link::Envelope envelope{.thread_id = "th", .turn_id = "turn-1", .sealed = link::encode_control(*control)};
      link::run_control_operation(envelope, plane, *sent, *identity, {}, running);
    });
    return write();
  }
};

TEST(ControlAnswers, EachAnswerEndsABuiltInWriteApprovedOrDenied) {
  for (const ControlAnswer& answer : kAnswers) {
    AnsweredTurn turn;
    ScopedEnv floor{"CORVANE_FLOOR_MODE", std::nullopt};
    corvane::testing::ScopedWorkerCatalogue workers({"file.create"}, "wrote 1 bytes to a.txt");
    corvane::testing::TempWorkspace workspace;
    agent::AgentToolContext context;
    context.workspace = workspace.root();
    context.events = std::make_shared<corvane::testing::RecordingEventSink>();
    context.posture->trust_workspace();
    context.approver = turn.approver;
    const json::Value args{{"path", "a.txt"}, {"content", "x"}};
    ActionOutcome outcome = turn.answering(answer, [&] {
      return agent::actions::dispatch_agent_tool(context, {}, "write_file", "a.txt", args, nullptr);
    });
    const bool approved = answer.ending == Ending::Approved;
    EXPECT_EQ(workers.installed().runs().size(), approved ? 1u : 0u) << answer.name << ": " << outcome.text;
    EXPECT_EQ(outcome.succeeded(), approved) << answer.name << ": " << outcome.text;
    if (answer.ending == Ending::Refused) {
      EXPECT_EQ(outcome.text, "denied by user: 'write_file' was not run.");
      EXPECT_EQ(outcome.status, ActionStatus::Denied);
    }
    if (answer.ending == Ending::Unanswered) {
      EXPECT_TRUE(outcome.text.starts_with("blocked: 'write_file' needs your approval")) << outcome.text;
      EXPECT_EQ(outcome.status, ActionStatus::NeedsApproval);
    }
  }
}

TEST(ControlAnswers, EachAnswerEndsAnMcpWriteApprovedOrDenied) {
  for (const ControlAnswer& answer : kAnswers) {
    AnsweredTurn turn;
    auto registry = mcp::new_mcp_server_registry(mcp::new_mcp_catalogue());
    auto fs = std::make_shared<corvane::testing::FakeMcpTransport>(corvane::testing::mcp_tool_listing({"write_file"}));
    mcp::McpServerConfig config;
    config.kind.variant = mcp::McpServerKind::Stdio{"fs", {}, std::nullopt};
    config.id = config.label = "fs";
    ASSERT_TRUE(registry->register_mcp_server(config, fs));
    const mcp::McpClient client{registry, mcp::new_mcp_inspector()};
    runtime::TaskContextScope scope(runtime::current_task_context_with(
        [&](runtime::TaskContext& c) { c.asker = std::make_shared<turn::ApproverAsker>(turn.approver); }));
    auto called = turn.answering(answer, [&] {
      return mcp::mcp_client_call_tool(client, "th", "fs::write_file", json::Value{{"path", "a.txt"}}, {});
    });
    const bool approved = answer.ending == Ending::Approved;
    EXPECT_EQ(called.has_value(), approved) << answer.name;
    EXPECT_EQ(fs->calls().size(), approved ? 1u : 0u) << answer.name;
    if (called) continue;
    EXPECT_EQ(invocation::targets::fmt_tool_dispatch_error(called.error()),
              answer.ending == Ending::Refused ? "denied by user: 'fs::write_file' was not run." : "needs approval")
        << answer.name;
  }
}

}  // namespace
}  // namespace corvane::serve
