/*
 * Runs whole device tasks and compares the final report, the driver's calls, the model's calls and
 * what the observer was told. A Session joins a fake driver, a scripted model, an approver and an
 * observer around one DeviceTask. Setup has to change these before run() is called, and checks
 * read them afterwards. In each step the screen is captured, the model is asked, and the actions
 * of its reply are gated and sent to the driver. The last test leaves the fake driver out and
 * checks the refusals of the portable one.
 */
#include "device_use/device_session.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/seams.h"
#include "support/fake_cua_driver.h"
#include "support/scripted_approver.h"
#include "support/scripted_model_client.h"

namespace corvane::device_use {
namespace {

using testing::FakeCuaDriver;
using testing::ScriptedCall;
using testing::ScriptedModelClient;

// Shared by two tests, because background mode is refused with the same text over the fake driver
// and over the portable one.
const std::string kBackground =
    "Device use not available: background mode — this engine build has no virtual-display backend (no build option "
    "of this engine adds one)";

// The doubled braces are fmt's escape for literal ones. Actions are pasted in as they are, so
// several objects joined by commas make a reply with several actions. The reasoning is not escaped
// either and must hold no quotes or backslashes.
std::string reply(std::string_view actions, std::string_view reasoning = "r") {
  return fmt::format(R"({{"schema":"deviceActionV1","environment":"desktop","reasoning":"{}","actions":[{}]}})",
                     reasoning, actions);
}
// The position is not in pixels: the tests below expect this click to reach the driver as 960 540,
// the centre of a 1920 by 1080 screen.
const std::string kSessionClick = R"({"kind":"click","at":{"x":500,"y":500}})";
const std::string kScroll = R"({"kind":"scroll","at":{"x":500,"y":500},"dy":3})";
const std::string kType = R"({"kind":"type","text":"hello"})";
std::string done(std::string_view summary) { return fmt::format(R"({{"kind":"done","summary":"{}"}})", summary); }

// Every flag raised: nothing needs a confirmation.
DevicePolicy permissive_policy() {
  // Starts from the default, which already allows observing, focusing and listing, so only these
  // three flags are left to raise.
  DevicePolicy policy = default_device_use_policy();
  policy.allow_pointer = policy.allow_keyboard = policy.allow_apps = true;
  return policy;
}

class RecordingObserver final : public DeviceObserver {
 public:
  void on_capture(std::uint32_t step, std::string_view png) override {
    // The bytes are copied, since a view gives no promise that they outlive the call.
    captures.emplace_back(step, std::string(png));
  }
  void on_step(const DeviceStepRecord& step) override { steps.push_back(step); }

  std::vector<std::pair<std::uint32_t, std::string>> captures;
  std::vector<DeviceStepRecord> steps;
};

// One device task over a fake driver installed as the driver of `make_cua_driver`, with a
// model that answers each step with the next scripted reply (the last one repeating).
struct Session {
  std::shared_ptr<FakeCuaDriver> driver = std::make_shared<FakeCuaDriver>();
  std::shared_ptr<ScriptedModelClient> client = std::make_shared<ScriptedModelClient>();
  testing::ScriptedDeviceApprover approver;
  RecordingObserver observer;
  DeviceTask task;
  // Both display variables are unset for as long as the session exists, so the desktop of the
  // machine running the tests cannot sway the outcome.
  ScopedEnv wayland{"WAYLAND_DISPLAY", std::nullopt};
  ScopedEnv display{"DISPLAY", std::nullopt};

  explicit Session(std::vector<std::string> replies, std::vector<bool> answers = {}) : approver(std::move(answers)) {
    task.task = "send the mail";
    task.policy = permissive_policy();
    // The position lives behind a shared pointer because std::function may copy the lambda, and
    // copies must go on counting together. It also lets the lambda advance the count without being
    // mutable.
    auto next = std::make_shared<std::size_t>(0);
    client->on_complete = [replies = std::move(replies), next](const ScriptedCall&) {
      // The index is capped at the last reply: with two replies, successive calls get 0, 1, 1, 1.
      // The empty case is tested first because size() - 1 would wrap around.
      return Result<std::string>(replies.empty() ? std::string() : replies.at(std::min((*next)++, replies.size() - 1)));
    };
  }

  DeviceTaskReport run() {
    // The fake stays installed until the task has returned, so it serves the whole run.
    ScopedCuaDriver installed(driver);
    return run_device_task(task, approver, observer, client);
  }
};

TEST(DeviceSession, EndsAsEachOfItsOutcomes) {
  struct Case {
    std::string label;
    std::vector<std::string> replies;
    // Runs on a finished Session, after the permissive policy was set, so a row can put the
    // default policy back or add blocked apps. It may be null, as may the check.
    std::function<void(Session&)> setup;
    // Text and success flag are compared whole. In the row of unparseable replies, the first two
    // are each recorded as a wait step and the third aborts before a step is recorded, so the
    // report counts two steps, not three.
    DeviceTaskReport report;
    std::function<void(const Session&)> check;
  };
  // This is how the planted error reads once displayed, with its prefix. The 2 passed to fail_on
  // lets two captures succeed, so the third step ends before the model is asked and only two model
  // calls are made.
  const std::string capture_error = "Internal error: display went away";
  // A stall needs three steps in a row with the same screen and the same first action. With click,
  // click, scroll, scroll, scroll on a still screen, the third step starts a new count, so the
  // stall comes at step 5 instead of 3. A done action is not listed among a step's actions, which
  // is why a step holding nothing else prints as "[1] " with a trailing space.
  const std::vector<Case> cases = {
      {"done alone", {reply(done("all sent"))}, nullptr, {"Device task complete: all sent\nRan 1 step(s):\n  [1] \n", true},
       nullptr},
      {"done second of three",
       {reply(kSessionClick + "," + done("sent") + "," + kType)},
       nullptr,
       {"Device task complete: sent\nRan 1 step(s):\n  [1] click\n", true},
       [](const Session& s) {
         // The click ahead of done is carried out and the type behind it is dropped, so the order
         // inside a reply matters.
         EXPECT_EQ(s.driver->calls_of("click"), std::vector<std::string>{"click 960 540 left"});
         EXPECT_TRUE(s.driver->calls_of("type_text").empty()) << "nothing after done runs";
       }},
      {"stalled: the same screen and first action three times",
       {reply(kSessionClick)},
       [](Session& s) { s.driver->frames = {testing::fake_png("still")}; },
       {"Device task stalled (the screen stopped changing).\nRan 3 step(s):\n  [1] click\n  [2] click\n  [3] click\n",
        false},
       nullptr},
      {"a different first action resets the stall count",
       {reply(kSessionClick), reply(kSessionClick), reply(kScroll)},
       [](Session& s) { s.driver->frames = {testing::fake_png("still")}; },
       {"Device task stalled (the screen stopped changing).\nRan 5 step(s):\n  [1] click\n  [2] click\n  [3] scroll\n"
        "  [4] scroll\n  [5] scroll\n",
        false},
       nullptr},
      {"a changing screen never stalls: the step limit of 40",
       {reply(kSessionClick)},
       nullptr,
       {[] {
          // The expected text is built in a loop because each of the 40 steps has its own line.
          // The row sets no budget, so the limit is the task's own default.
          std::string text = "Device task hit the step limit without finishing.\nRan 40 step(s):\n";
          for (int i = 1; i <= 40; ++i) text += fmt::format("  [{}] click\n", i);
          return text;
        }(),
        false},
       [](const Session& s) { EXPECT_EQ(s.client->calls().size(), 40u); }},
      {"a capture error at the third step",
       {reply(kSessionClick)},
       [&](Session& s) { s.driver->fail_on("screenshot", EngineError::internal("display went away"), 2); },
       {"Device task aborted: capture failed: " + capture_error + "\nRan 2 step(s):\n  [1] click\n  [2] click\n",
        false},
       [](const Session& s) { EXPECT_EQ(s.client->calls().size(), 2u); }},
      {"a blocked action counts as failed",
       {reply(R"({"kind":"launchApp","name":"Google Chrome"},)" + kSessionClick), reply(done("gave up"))},
       [](Session& s) { s.task.policy.blocked_apps = {"chrome"}; },
       {"Device task complete: gave up\nRan 2 step(s):\n  [1] launchApp, click (1 failed)\n  [2] \n", true},
       [](const Session& s) {
         // Stops the check here if a step is missing, since the next line indexes into the list.
         // The blocked launch does not end the step: the click after it still runs, hence "(1
         // failed)" for two actions.
         ASSERT_EQ(s.observer.steps.size(), 2u);
         EXPECT_EQ(s.observer.steps[0].results[0],
                   (DeviceActionResult{"launchApp", "blocked: app 'Google Chrome' is blocked by policy", std::nullopt,
                                       false}));
         EXPECT_TRUE(s.driver->calls_of("launch").empty());
       }},
      {"a refused confirmation counts as failed",
       {reply(kSessionClick + "," + kType), reply(done("ok"))},
       [](Session& s) { s.task.policy = default_device_use_policy(); },
       {"Device task complete: ok\nRan 2 step(s):\n  [1] click, type (2 failed)\n  [2] \n", true},
       [](const Session& s) {
         // The session was given no answers, and both questions end as refusals. The second is
         // still asked after the first was denied.
         EXPECT_EQ(s.approver.asked(),
                   (std::vector<testing::ScriptedDeviceApprover::Question>{{RiskCategory::DataModification, "chk-click"},
                                                                           {RiskCategory::Credentials, "chk-type"}}));
         EXPECT_EQ(s.observer.steps[0].results[1].error, "confirmation denied");
         EXPECT_TRUE(s.driver->calls_of("click").empty());
       }},
      {"three unparseable replies in a row",
       {"not json"},
       nullptr,
       {"Device task aborted: decide failed: device model produced unparseable output 3 times: " +
            parse_device_action_request("not json").error() + "\nRan 2 step(s):\n  [1] wait\n  [2] wait\n",
        false},
       nullptr},
      {"window mode without window listing",
       {reply(done("x"))},
       [](Session& s) {
         // Replaces the fake's capabilities with a list that lacks window listing. The task is
         // then refused before the model is called.
         s.driver->codes = {0};
         s.task.mode = DeviceMode::Window;
       },
       {"Device use not available: window targeting is not available on this session type", false},
       [](const Session& s) { EXPECT_TRUE(s.client->calls().empty()); }},
      {"background mode",
       {reply(done("x"))},
       [](Session& s) { s.task.mode = DeviceMode::Background; },
       {kBackground, false},
       [](const Session& s) {
         // No call at all may reach the driver, not even the question about its capabilities that
         // opens a normal run.
         EXPECT_TRUE(s.driver->calls().empty()) << "refused before probing";
         EXPECT_TRUE(s.client->calls().empty());
       }},
      {"a budget of 0",
       {reply(done("x"))},
       [](Session& s) { s.task.max_steps = 0; },
       {"Device task hit the step limit without finishing.\nRan 0 step(s):\n", false},
       [](const Session& s) { EXPECT_TRUE(s.client->calls().empty()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each row gets a new session, so recorded calls, the reply position and policy changes do not
    // leak into the next one.
    Session session(c.replies);
    if (c.setup) c.setup(session);
    EXPECT_EQ(session.run(), c.report);
    if (c.check) c.check(session);
  }
}

TEST(DeviceSession, AModelThatClicksTheCentreTypesAndSaysDone) {
  Session session({reply(kSessionClick, "find the field"), reply(kType, "type it"), reply(done("typed hello"), "check")});
  // Three different frames, one for each step, so that captures and fingerprints can be told
  // apart.
  session.driver->frames = {testing::fake_png("one"), testing::fake_png("two"), testing::fake_png("three")};
  const auto report = session.run();
  EXPECT_EQ(report, (DeviceTaskReport{"Device task complete: typed hello\nRan 3 step(s):\n  [1] click\n  [2] type\n  [3] \n",
                                      true}));
  // The first two calls belong to the start of the task. After them each step lists the displays
  // again and takes a screenshot before its action, and the last step ends there because done
  // needs no driver call.
  EXPECT_EQ(session.driver->calls(),
            (std::vector<std::string>{"capabilities", "list_displays", "list_displays", "screenshot full",
                                      "click 960 540 left", "list_displays", "screenshot full", "type_text hello",
                                      "list_displays", "screenshot full"}));
  // The observer saw each capture and each step, with the model's reasoning and the fingerprints.
  ASSERT_EQ(session.observer.captures.size(), 3u);
  // The observer counts steps from 0 while the report counts from 1, so step 1 here is the
  // report's "[2]" and carries the second frame.
  EXPECT_EQ(session.observer.captures[1], (std::pair<std::uint32_t, std::string>{1, testing::fake_png("two")}));
  ASSERT_EQ(session.observer.steps.size(), 3u);
  EXPECT_EQ(session.observer.steps[0].reasoning, "find the field");
  EXPECT_EQ(session.observer.steps[1].results,
            (std::vector<DeviceActionResult>{{"type", std::nullopt, std::nullopt, true}}));
  // The fingerprints have to follow the screen, because two different frames were shown.
  EXPECT_NE(session.observer.steps[0].fingerprint, session.observer.steps[1].fingerprint);
  // The second step's model call saw what the first step did.
  const auto calls = session.client->calls();
  ASSERT_EQ(calls.size(), 3u);
  // Results travel to the model in the following request, so the outcome of the click is looked
  // for in the second call and not in the first.
  EXPECT_NE(calls[1].last_content.find("Results of your last actions:\n- click [ok]\n"), std::string::npos);
}

TEST(DeviceSession, AStoppedTaskEndsBeforeItsNextStep) {
  Session session({reply(kSessionClick)});
  std::stop_source stop;
  // Replaces the scripted replies with one that asks for a stop while the first step is being
  // decided. That step's click is still carried out and reported, and the stop takes effect before
  // step two.
  session.client->on_complete = [&](const ScriptedCall&) {
    stop.request_stop();
    return Result<std::string>(reply(kSessionClick));
  };
  // Installed by hand because Session::run passes no stop token.
  ScopedCuaDriver installed(session.driver);
  const auto report = run_device_task(session.task, session.approver, session.observer, session.client, stop.get_token());
  EXPECT_EQ(report, (DeviceTaskReport{"Device task aborted: stopped\nRan 1 step(s):\n  [1] click\n", false}));
}

TEST(DeviceSession, ThePortableDriverRefusesEveryModeBeforeAStep) {
  ScopedEnv wayland{"WAYLAND_DISPLAY", std::nullopt};
  ScopedEnv display{"DISPLAY", ":0"};
  struct Case {
    DeviceMode mode;
    std::string report;
  };
  // No fake is installed here. Active and Window are both turned away for the missing capture
  // permission, while the secondary screen mode is turned away for its lack of a second display.
  for (const auto& c : std::vector<Case>{
           {DeviceMode::Active, "Device use not available: screen capture permission is not granted"},
           {DeviceMode::Window, "Device use not available: screen capture permission is not granted"},
           {DeviceMode::SecondaryScreen, "Device use not available: secondary-screen mode needs a second display"},
           {DeviceMode::Background, kBackground},
       }) {
    auto client = std::make_shared<ScriptedModelClient>();
    testing::ScriptedDeviceApprover approver;
    RecordingObserver observer;
    DeviceTask task;
    task.task = "t";
    task.mode = c.mode;
    EXPECT_EQ(run_device_task(task, approver, observer, client), (DeviceTaskReport{c.report, false}));
    EXPECT_TRUE(client->calls().empty());
    // A refusal comes before the first step, so the observer must have heard nothing.
    EXPECT_TRUE(observer.captures.empty() && observer.steps.empty());
  }
}

}  // namespace
}  // namespace corvane::device_use
