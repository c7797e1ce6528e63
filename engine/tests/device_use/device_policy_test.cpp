/*
 * Checks how a device action turns into a policy verdict, and how that verdict turns into leave to
 * run. The policy tests compare whole verdicts, so a changed message, check id or risk category
 * fails them just as a changed decision does. The gate tests send actions through the same policy
 * with approvers whose answers are known. There an empty optional means the action may go ahead,
 * and a string gives the reason it may not.
 */
#include "device_use/device_policy.h"

#include <gtest/gtest.h>

#include "device_use/device_approver.h"

namespace corvane::device_use {
namespace {

using A = DeviceAction;

// Builds the expected verdict from the action's kind alone: "click" gives the message "click
// requires confirmation" and the id "chk-click". The kinds in the tables must therefore match the
// engine's spelling exactly, as in "doubleClick".
PolicyVerdict confirm(std::string_view kind, RiskCategory category) {
  return PolicyNeedsConfirmation{std::string(kind) + " requires confirmation", "chk-" + std::string(kind), category};
}

TEST(DevicePolicy, DefaultPolicyAsksForEverythingButObservingFocusAndListings) {
  struct Case {
    DeviceAction action;
    PolicyVerdict verdict;
  };
  const std::vector<Case> cases = {
      {{A::Screenshot{}}, PolicyAllowed{}},
      {{A::Zoom{}}, PolicyAllowed{}},
      {{A::FocusWindow{"w"}}, PolicyAllowed{}},
      {{A::ListWindows{}}, PolicyAllowed{}},
      {{A::ListDisplays{}}, PolicyAllowed{}},
      {{A::ListApps{}}, PolicyAllowed{}},
      {{A::Wait{5}}, PolicyAllowed{}},
      {{A::Done{"ok"}}, PolicyAllowed{}},
      {{A::Click{}}, confirm("click", RiskCategory::DataModification)},
      {{A::DoubleClick{}}, confirm("doubleClick", RiskCategory::DataModification)},
      {{A::Drag{}}, confirm("drag", RiskCategory::DataModification)},
      {{A::LongPress{}}, confirm("longPress", RiskCategory::DataModification)},
      {{A::Key{{"ctrl", "c"}}}, confirm("key", RiskCategory::DataModification)},
      {{A::Home{}}, confirm("home", RiskCategory::DataModification)},
      {{A::Type{"secret"}}, confirm("type", RiskCategory::Credentials)},
      {{A::LaunchApp{"Firefox"}}, confirm("launchApp", RiskCategory::AccountCreation)},
      {{A::OpenApp{"Maps"}}, confirm("openApp", RiskCategory::AccountCreation)},
  };
  const DevicePolicy policy = default_device_use_policy();
  EXPECT_EQ(policy.sensitive_paths, (std::vector<std::string>{"~/.ssh", "~/.aws/credentials", "/etc/shadow"}));
  EXPECT_TRUE(policy.blocked_apps.empty());
  // The kind is streamed into the failure message because the rows share one expectation and would
  // otherwise be hard to tell apart.
  for (const auto& c : cases) {
    EXPECT_EQ(check_device_action_policy(policy, c.action), c.verdict) << device_action_kind(c.action);
  }
}

TEST(DevicePolicy, BlockedApplicationsAreRefusedWhateverTheFlags) {
  DevicePolicy policy = default_device_use_policy();
  // The entry matches inside a longer name and without regard to case: "CHROME" blocks "Google
  // Chrome". The refusal quotes the name as the action gave it, not the entry.
  policy.blocked_apps = {"CHROME"};
  // With apps allowed, the refusal below can come only from the block list, and Firefox passes
  // without a confirmation.
  policy.allow_apps = true;
  EXPECT_EQ(check_device_action_policy(policy, {A::LaunchApp{"Google Chrome"}}),
            PolicyVerdict(PolicyDenied{"app 'Google Chrome' is blocked by policy"}));
  EXPECT_EQ(check_device_action_policy(policy, {A::OpenApp{"Firefox"}}), PolicyVerdict(PolicyAllowed{}));
  // The capital sharp s matches the small one, but neither is expanded to "ss". A full case
  // folding would make "Strasse Maps" match and break the second expectation.
  policy.blocked_apps = {"straße"};
  EXPECT_TRUE(is_app_blocked(policy, "STRAẞE Maps"));
  EXPECT_FALSE(is_app_blocked(policy, "Strasse Maps"));
  policy.blocked_apps = {""};
  EXPECT_TRUE(is_app_blocked(policy, "anything"));
}

TEST(DevicePolicy, WaitAndDoneNeedNoPermission) {
  DevicePolicy closed = default_device_use_policy();
  // A lowered flag leads to a question, not to a refusal: the screenshot below needs confirmation,
  // while wait and done stay allowed.
  closed.allow_observe = closed.allow_focus = closed.allow_enumerate = false;
  EXPECT_EQ(check_device_action_policy(closed, {A::Wait{}}), PolicyVerdict(PolicyAllowed{}));
  EXPECT_EQ(check_device_action_policy(closed, {A::Done{}}), PolicyVerdict(PolicyAllowed{}));
  EXPECT_EQ(check_device_action_policy(closed, {A::Screenshot{}}),
            confirm("screenshot", RiskCategory::DataModification));
}

// Answers with `answer` and remembers what it was asked.
class RecordingApprover final : public DeviceApprover {
 public:
  explicit RecordingApprover(bool answer) : answer_(answer) {}
  bool confirm(RiskCategory category, const std::string& description, std::stop_token) override {
    asked.emplace_back(category, description);
    return answer_;
  }
  // Kept in the order of the calls. An action missing here was settled without asking.
  std::vector<std::pair<RiskCategory, std::string>> asked;

 private:
  bool answer_;
};

TEST(DeviceGate, ConfirmationsGoToTheApproverAndRefusalsDoNot) {
  DevicePolicy policy = default_device_use_policy();
  policy.blocked_apps = {"chrome"};
  RecordingApprover yes(true), no(false);
  DenyingDeviceApprover nobody;

  EXPECT_EQ(gate_device_action(policy, yes, {A::Click{}}, {}), std::nullopt);
  EXPECT_EQ(gate_device_action(policy, no, {A::Type{"pw"}}, {}), "confirmation denied");
  EXPECT_EQ(gate_device_action(policy, nobody, {A::Click{}}, {}), "confirmation denied");
  EXPECT_EQ(gate_device_action(policy, yes, {A::Screenshot{}}, {}), std::nullopt);
  EXPECT_EQ(gate_device_action(policy, yes, {A::LaunchApp{"chrome"}}, {}), "blocked: app 'chrome' is blocked by policy");
  using Asked = std::vector<std::pair<RiskCategory, std::string>>;
  // This approver was passed along with three more actions than the list shows questions for, less
  // one: the screenshot was allowed outright and the blocked launch refused outright, so only the
  // click was put to it. The description it receives is the check id, not the message.
  EXPECT_EQ(yes.asked, (Asked{{RiskCategory::DataModification, "chk-click"}}));
  EXPECT_EQ(no.asked, (Asked{{RiskCategory::Credentials, "chk-type"}}));
}

}  // namespace
}  // namespace corvane::device_use
