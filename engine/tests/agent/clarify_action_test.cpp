// Questions: grant requests answered by the engine, real questions through the asker, and the
// admission rule of the step's dispatch table.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "agent/actions/clarify_action.h"
#include "agent/run_services.h"
#include "agent/run_state.h"
#include "agent/tool_context.h"
#include "support/recording_event_sink.h"

namespace corvane::agent {
namespace {

class RecordingAsker final : public QuestionAsker {
 public:
  explicit RecordingAsker(std::vector<std::string> answers) : answers_(std::move(answers)) {}
  std::vector<std::string> ask(const std::vector<std::string>& questions, std::stop_token) override {
    std::lock_guard lock(mutex_);
    asked_.push_back(questions);
    return answers_;
  }
  std::vector<std::vector<std::string>> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  std::vector<std::string> answers_;
  mutable std::mutex mutex_;
  std::vector<std::vector<std::string>> asked_;
};

const std::string kGrant = "Can you grant me permission to use file.create to write the files?";

struct ClarifyTest : ::testing::Test {
  AgentToolContext context;
  std::shared_ptr<corvane::testing::RecordingEventSink> sink = std::make_shared<corvane::testing::RecordingEventSink>();
  RunState state = new_run_state({}, nullptr, {});

  void SetUp() override { context.events = sink; }

  std::string nudge() const {
    EXPECT_EQ(state.log.events.size(), 1u);
    const auto* nudge = std::get_if<LogEvent::Nudge>(&state.log.events.back().event);
    EXPECT_NE(nudge, nullptr);
    if (nudge == nullptr) return {};
    EXPECT_EQ(nudge->kind, NudgeKind::Clarify);
    return nudge->text;
  }
};

TEST_F(ClarifyTest, GrantOnlyInAnUntrustedDirectoryNeverReachesTheUser) {
  auto asker = std::make_shared<RecordingAsker>(std::vector<std::string>{"yes"});
  context.asker = asker;
  EXPECT_TRUE(actions::answer_clarify(context, state, {kGrant}).is_continue());
  EXPECT_TRUE(asker->asked().empty());
  EXPECT_EQ(nudge(),
            "[system] Do not ask the user for tool grants — permission is decided by corvane's gate, not in chat. In "
            "THIS session write actions are refused (read-only/untrusted directory; the user can enable writes with "
            "/trust add). The read and search workers work NOW: continue with those, or reply final summarising what "
            "needs trust.\n");
  const std::vector<RunEvent::Status> expected = {
      {"clarify_guard", "the model asked for tool access it already has — auto-answered (no user action needed)"}};
  EXPECT_EQ(sink->of<RunEvent::Status>(), expected);
}

TEST_F(ClarifyTest, GrantedTextNamesTheApprovalMode) {
  context.posture->trust_workspace();
  context.posture->approve_session();
  actions::answer_clarify(context, state, {kGrant});
  const std::string text = nudge();
  EXPECT_TRUE(text.starts_with("[system] Tool access is ALREADY GRANTED — the workers (file.create, file.edit.<type>, "
                               "file.read.raw, file.list, search.content, search.glob, search.rank) are available NOW, "
                               "and corvane's permission gate (mode: auto) decides each call"))
      << text;
  EXPECT_TRUE(text.ends_with("invoke the next worker immediately.\n"));
}

TEST_F(ClarifyTest, ReadOnlyTurnInATrustedDirectoryStillGetsTheReadOnlyText) {
  context.posture->trust_workspace();
  context.read_only_turn = true;
  actions::answer_clarify(context, state, {kGrant});
  EXPECT_TRUE(nudge().starts_with("[system] Do not ask the user for tool grants"));
}

TEST_F(ClarifyTest, RealQuestionsWithSkippedAnswers) {
  auto asker = std::make_shared<RecordingAsker>(std::vector<std::string>{""});
  context.asker = asker;
  context.posture->trust_workspace();
  actions::answer_clarify(context, state, {"Which port?", kGrant, "Which database?"});
  EXPECT_EQ(asker->asked(), (std::vector<std::vector<std::string>>{{"Which port?", "Which database?"}}));
  const std::string text = nudge();
  EXPECT_TRUE(text.starts_with("[system] Tool access is ALREADY GRANTED"));
  EXPECT_NE(text.find("(mode: ask)"), std::string::npos);
  EXPECT_TRUE(text.ends_with("The user answered your questions:\nQ: Which port?\nA: (skipped)\nQ: Which database?\nA: "
                             "(skipped)\n"))
      << text;
}

TEST_F(ClarifyTest, Admission) {
  EXPECT_FALSE(actions::clarify_admitted(context, {}));
  EXPECT_TRUE(actions::clarify_admitted(context, {kGrant}));
  EXPECT_FALSE(actions::clarify_admitted(context, {kGrant, "Which port?"}))
      << "a real question without an asker is no action";
  context.asker = std::make_shared<RecordingAsker>(std::vector<std::string>{});
  EXPECT_TRUE(actions::clarify_admitted(context, {"Which port?"}));
  EXPECT_FALSE(actions::clarify_admitted(context, {}));
}

}  // namespace
}  // namespace corvane::agent
