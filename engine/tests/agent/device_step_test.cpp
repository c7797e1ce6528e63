#include "agent/actions/device_step.h"

#include <gtest/gtest.h>

#include <deque>

#include "agent/approver.h"
#include "agent/tool_context.h"
#include "core/base64.h"
#include "core/json.h"
#include "support/fake_cua_driver.h"
#include "support/recording_event_sink.h"
#include "support/scripted_model_client.h"

namespace corvane::agent {
namespace {

using device_use::RiskCategory;

const std::string kNotAvailable = "Device use not available: ";

// Answers from a script and remembers every question.
class DeviceApprover final : public Approver {
 public:
  explicit DeviceApprover(std::deque<ApprovalDecision> answers) : answers_(std::move(answers)) {}
  ApprovalDecision ask(const ActionDescriptor& action, const std::optional<std::string>& preview,
                       std::stop_token) override {
    asked.push_back(action);
    EXPECT_FALSE(preview);
    if (answers_.empty()) return ApprovalDecision::Deny;
    auto answer = answers_.front();
    answers_.pop_front();
    return answer;
  }
  std::vector<ActionDescriptor> asked;

 private:
  std::deque<ApprovalDecision> answers_;
};

class DeviceStepTest : public ::testing::Test {
 protected:
  DeviceStepTest() { context.device_use = true; }
  ActionOutcome step(std::string_view args) { return actions::run_device_step(context, json::Value::parse(args), {}); }

  AgentToolContext context;
};

TEST_F(DeviceStepTest, ReadsTheTaskFromTheFirstKeyPresent) {
  const std::string missing =
      R"(device_use: missing 'task' (e.g. {"action":"device_use","task":"open Chrome and search for X"}))";
  struct Case {
    std::string args;
    bool runs;  // reaches the device session rather than the missing-task refusal
  };
  for (const auto& c : std::vector<Case>{{R"({"goal":"open mail"})", true},
                                         {R"({"prompt":"open mail","goal":5})", true},
                                         {R"({"task":5,"prompt":"open mail"})", false},
                                         {R"({"task":"   ","goal":"open mail"})", false},
                                         {R"({"target":"Mail"})", false},
                                         {R"(["open mail"])", false}}) {
    const auto outcome = step(c.args);
    EXPECT_FALSE(outcome.succeeded()) << c.args;
    EXPECT_EQ(outcome.text.starts_with(kNotAvailable), c.runs) << c.args << ": " << outcome.text;
    if (!c.runs) {
      EXPECT_EQ(outcome.text, missing) << c.args;
    }
  }
}

TEST_F(DeviceStepTest, RefusesBackgroundModeAndRunsOtherModesActive) {
  EXPECT_EQ(step(R"({"task":"t","mode":"background"})"),
            (ActionOutcome{"Device use not available: background mode — this engine build has no virtual-display backend "
                         "(no build option of this engine adds one)",
                         ActionStatus::Refused}));
  EXPECT_TRUE(context.provenance().empty());
  const auto active = step(R"({"task":"t","mode":"Background"})");
  EXPECT_TRUE(active.text.starts_with(kNotAvailable)) << active.text;
  EXPECT_EQ(active.text.find("background"), std::string::npos) << active.text;
}

TEST_F(DeviceStepTest, RecordsTheEnvironmentAsDeviceProvenance) {
  step(R"({"task":"t","environment":"tablet"})");
  step(R"({"task":"t","environment":"mobile"})");
  EXPECT_EQ(context.provenance(), (std::vector<invocation::Provenance>{invocation::Provenance::device("desktop"),
                                                                       invocation::Provenance::device("mobile")}));
}

TEST_F(DeviceStepTest, OffSwitchRefusesBeforeReadingArguments) {
  context.device_use = false;
  const auto outcome = step("42");
  EXPECT_FALSE(outcome.succeeded());
  EXPECT_TRUE(outcome.text.starts_with("device use is not enabled for this configuration (")) << outcome.text;
}

TEST_F(DeviceStepTest, ConfirmationsReachThePrompterAndAreDeniedWithoutOne) {
  const auto policy = device_use::default_device_use_policy();
  const device_use::DeviceAction click{device_use::DeviceAction::Click{}};
  EXPECT_EQ(device_use::gate_device_action(policy, *actions::device_step_approver(context), click, {}),
            "confirmation denied");

  auto prompter = std::make_shared<DeviceApprover>(std::deque{ApprovalDecision::Approve});
  context.approver = prompter;
  EXPECT_EQ(device_use::gate_device_action(policy, *actions::device_step_approver(context), click, {}), std::nullopt);
  ASSERT_EQ(prompter->asked.size(), 1u);
  EXPECT_EQ(prompter->asked[0],
            (ActionDescriptor{"device", "chk-click", "Device Use wants to: chk-click [DataModification]",
                              std::nullopt}));
}

TEST(DeviceStepApprover, AlwaysAnswersLastForTheTaskExceptFinancialAndCredentials) {
  struct Case {
    RiskCategory category;
    bool remembered;
  };
  for (const auto& c : std::vector<Case>{{RiskCategory::DataModification, true},
                                         {RiskCategory::AccountCreation, true},
                                         {RiskCategory::Credentials, false},
                                         {RiskCategory::Financial, false}}) {
    auto prompter = std::make_shared<DeviceApprover>(std::deque{ApprovalDecision::ApproveSession});
    actions::PromptingDeviceApprover approver(prompter);
    EXPECT_TRUE(approver.confirm(c.category, "chk-x", {}));
    EXPECT_EQ(approver.confirm(c.category, "chk-x", {}), c.remembered);
    EXPECT_EQ(prompter->asked.size(), c.remembered ? 1u : 2u);
    // Another category is still asked.
    EXPECT_FALSE(approver.confirm(RiskCategory::LegalTerms, "chk-y", {}));
  }
}

TEST(DeviceStepApprover, DenyAndNoAnswerAnswerNoAndAreNotRemembered) {
  auto prompter = std::make_shared<DeviceApprover>(
      std::deque{ApprovalDecision::Deny, ApprovalDecision::Unanswered, ApprovalDecision::Approve});
  actions::PromptingDeviceApprover approver(prompter);
  EXPECT_FALSE(approver.confirm(RiskCategory::DataModification, "chk-click", {}));
  EXPECT_FALSE(approver.confirm(RiskCategory::DataModification, "chk-click", {})) << "no answer is no consent";
  EXPECT_TRUE(approver.confirm(RiskCategory::DataModification, "chk-click", {}));
  EXPECT_EQ(prompter->asked.size(), 3u);
}

TEST_F(DeviceStepTest, ACompletedTaskIsOkAndReportsToTheTurn) {
  auto driver = std::make_shared<corvane::testing::FakeCuaDriver>();
  device_use::ScopedCuaDriver installed(driver);
  auto model = std::make_shared<corvane::testing::ScriptedModelClient>();
  model->on_complete = [](const corvane::testing::ScriptedCall&) {
    return Result<std::string>(
        R"({"schema":"deviceActionV1","environment":"desktop","actions":[{"kind":"done","summary":"nothing to do"}]})");
  };
  auto sink = std::make_shared<corvane::testing::RecordingEventSink>();
  context.router = model;
  context.events = sink;
  EXPECT_EQ(step(R"({"task":"look","mode":"window"})"),
            (ActionOutcome{"Device task complete: nothing to do\nRan 1 step(s):\n  [1] \n", ActionStatus::Ok}));
  EXPECT_EQ(sink->of<RunEvent::Status>(),
            (std::vector<RunEvent::Status>{
                {"deviceScreen", base64_data_url("image/png", corvane::testing::fake_png("frame-0")), "window", 0}}));
  EXPECT_EQ(sink->of<RunEvent::Notice>(), (std::vector<RunEvent::Notice>{{"device", "step 1: (observing)"}}));
  ASSERT_EQ(model->calls().size(), 1u);
  EXPECT_EQ(model->calls()[0].model, "deviceUse");
}

TEST(TurnDeviceObserver, SendsScreensWithinTheLimitAndOneLinePerStep) {
  struct Case {
    std::size_t bytes;
    bool sent;
  };
  for (const auto& c : std::vector<Case>{{0, false}, {1, true}, {actions::kDeviceScreenMaxBytes, true},
                                         {actions::kDeviceScreenMaxBytes + 1, false}}) {
    auto sink = std::make_shared<corvane::testing::RecordingEventSink>();
    actions::TurnDeviceObserver observer(sink, device_use::DeviceMode::SecondaryScreen);
    const std::string png(c.bytes, 'p');
    observer.on_capture(7, png);
    const auto statuses = sink->of<RunEvent::Status>();
    ASSERT_EQ(statuses.size(), c.sent ? 1u : 0u) << c.bytes;
    if (c.sent) {
      EXPECT_EQ(statuses[0], (RunEvent::Status{"deviceScreen", base64_data_url("image/png", png), "secondaryScreen", 7}));
    }
  }
  EXPECT_EQ(actions::kDeviceScreenMaxBytes, 6291456u);

  struct StepCase {
    std::vector<device_use::DeviceActionResult> results;
    std::string line;
  };
  for (const auto& c : std::vector<StepCase>{
           {{}, "step 1: (observing)"},
           {{{"click", std::nullopt, std::nullopt, true}, {"type", "confirmation denied", std::nullopt, false}},
            "step 1: click, type — 1 failed"},
           {{{"click", "x", std::nullopt, false}, {"scroll", "y", std::nullopt, false}, {"wait", std::nullopt, std::nullopt, true}},
            "step 1: click, scroll, wait — 2 failed"},
       }) {
    auto sink = std::make_shared<corvane::testing::RecordingEventSink>();
    actions::TurnDeviceObserver observer(sink, device_use::DeviceMode::Active);
    observer.on_step({0, "r", c.results, 9});
    EXPECT_EQ(sink->events(), (std::vector<RunEvent>{{RunEvent::Notice{"device", c.line}}}));
  }
}

}  // namespace
}  // namespace corvane::agent
