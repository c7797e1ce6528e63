/*
 * Runs a device task from start to report. A session turns down background mode, probes the host,
 * refuses a mode the host cannot serve and then loops: capture the screen, ask the decider, put
 * the chosen actions through the gate and the driver, record the step. The results of one step are
 * the model's input for the next, and the actuator context carries policy, driver and display
 * bounds between the calls. The loop ends on a done action, a stall, a stop, a failed capture or
 * decision, or the step limit.
 */
#include "device_use/device_session.h"

#include <utility>

#include <fmt/format.h>

#include "device_use/device_actuator.h"
#include "device_use/device_decider.h"
#include "device_use/device_platform.h"

namespace corvane::device_use {
namespace {

using Kind = DeviceTaskOutcome::Kind;

// Three steps in a row on the same screen that begin with the same kind of action.
constexpr std::uint32_t kStalledRepeats = 2;

// Used when the driver cannot list its displays. No entry is added to the display list, and the
// probe counts an empty list as one display, so a secondaryScreen task is then refused.
DisplayTopology default_topology() {
  DisplayTopology topology;
  topology.primary = "primary";
  topology.width = 1920;
  topology.height = 1080;
  topology.scale_factor = 1.0f;
  return topology;
}

DeviceActionResult run_device_action(const ActuatorContext& context, const DeviceAction& action,
                                     std::stop_token stop) {
  // A driver error becomes a failed result and not an end to the task, so the model can read it at
  // the next step and try something else.
  DeviceActionResult result;
  result.action = std::string(device_action_kind(action));
  auto output = execute_device_action(context, action, std::move(stop));
  result.ok = output.has_value();
  if (output) {
    result.output = std::move(*output);
  } else {
    result.error = std::move(output.error());
  }
  return result;
}

// The step's results, and the done action's summary when one was seen (later actions are not
// run and get no result).
std::optional<std::string> handle_actions(ActuatorContext& context, const DeviceActionRequest& request,
                                          std::vector<DeviceActionResult>& results, std::stop_token stop) {
  for (const auto& action : request.actions) {
    // Tested before the gate, so finishing needs no permission. Results of actions ahead of it in
    // the same request are already in `results` and are kept.
    if (const auto* done = std::get_if<DeviceAction::Done>(&action.step)) return done->summary;
    if (auto refusal = gate_device_action(context.policy, *context.approver, action, stop)) {
      results.push_back(DeviceActionResult{std::string(device_action_kind(action)), std::move(*refusal), std::nullopt,
                                           false});
      // A refusal does not stop the request: the actions after it still run, and the model learns
      // the reason from the failed result.
      continue;
    }
    results.push_back(run_device_action(context, action, stop));
  }
  return std::nullopt;
}

// Counts the steps in a row that saw the same screen and began with the same kind of action.
class StallWatch {
 public:
  // The stall count after a step with this screen and first action.
  std::uint32_t record(std::uint64_t fingerprint, const DeviceActionRequest& request) {
    // Only the first action's kind is compared, so clicks at different points look alike. Three
    // click steps on an unchanged screen give the counts 0, 1 and 2, and the 2 reaches
    // kStalledRepeats; a new screen or another kind starts again at 0.
    Key key{fingerprint,
            request.actions.empty() ? std::string() : std::string(device_action_kind(request.actions.front()))};
    if (last_ && *last_ == key) {
      ++count_;
    } else {
      count_ = 0;
      last_ = std::move(key);
    }
    return count_;
  }

 private:
  struct Key {
    std::uint64_t fingerprint = 0;
    std::string first_kind;
    bool operator==(const Key&) const = default;
  };
  std::optional<Key> last_;
  std::uint32_t count_ = 0;
};

DeviceTaskOutcome run_steps(const DeviceTask& task, ActuatorContext& context, DeviceDecider& decider,
                            DeviceObserver& observer, std::vector<DeviceStepRecord>& steps, std::stop_token stop) {
  StallWatch stalls;
  std::vector<DeviceActionResult> previous;
  for (std::uint32_t index = 0; index < task.max_steps; ++index) {
    if (stop.stop_requested()) return {Kind::Aborted, "stopped"};
    // Comes first in a step because it also refreshes `display_rect`, by which the step's
    // coordinates are turned into pixels. Its fingerprint shows the screen before the actions run.
    auto capture = capture_device_screen(context);
    if (!capture) return {Kind::Aborted, fmt::format("capture failed: {}", capture.error())};
    observer.on_capture(index, capture->png);

    auto request = decider.decide(capture->png, previous, stop);
    // A step whose capture or decision fails leaves no record, so the report counts just the steps
    // that reached their actions.
    if (!request) return {Kind::Aborted, fmt::format("decide failed: {}", request.error())};

    std::vector<DeviceActionResult> results;
    const std::optional<std::string> summary = handle_actions(context, *request, results, stop);
    const std::uint32_t stalled = stalls.record(capture->fingerprint, *request);

    DeviceStepRecord record{index, request->reasoning, std::move(results), capture->fingerprint};
    observer.on_step(record);
    // Copied from the record, since `results` was moved into it, and before the record itself is
    // moved into `steps`.
    previous = record.results;
    steps.push_back(std::move(record));

    // Tested before the stall, so a done action on the third unchanged screen still counts as
    // complete.
    if (summary) return {Kind::Complete, *summary};
    if (stalled >= kStalledRepeats) return {Kind::Stalled, {}};
  }
  return {Kind::StepLimit, {}};
}

}  // namespace

std::string_view background_mode_reason() {
  return "background mode — this engine build has no virtual-display backend (no build option of this engine adds "
         "one)";
}

DeviceTaskResult run_device_session(const DeviceTask& task, std::shared_ptr<const CuaDriver> driver,
                                    DeviceApprover& approver, DeviceObserver& observer,
                                    std::shared_ptr<const llm::ModelClient> client, std::stop_token stop) {
  DeviceTaskResult result;
  // A background task needs a virtual display of its own; refused before the host is probed.
  if (task.mode == DeviceMode::Background) {
    result.outcome = {Kind::NotAvailable, std::string(background_mode_reason())};
    return result;
  }
  // The driver is queried here, before the pointer is moved into the context below; after that
  // move `driver` is null.
  const std::vector<CuaCapability> capabilities = driver->capabilities();
  auto topology = driver->list_displays();
  const DevicePlatform platform = probe_device_platform(capabilities, topology ? *topology : default_topology());

  ActuatorContext context;
  context.policy = task.policy;
  context.target = task.target;
  context.driver = std::move(driver);
  context.approver = &approver;
  context.mode = task.mode;
  DeviceDecider decider(task.task, task.environment, std::move(client));

  if (auto reason = display_mode_unsupported_reason(platform, task.mode)) {
    result.outcome = {Kind::NotAvailable, std::move(*reason)};
    return result;
  }
  // The steps are written straight into the result, so a task that is aborted or stalls keeps the
  // ones it finished.
  result.outcome = run_steps(task, context, decider, observer, result.steps, std::move(stop));
  return result;
}

std::string render_device_task_report(const DeviceTaskResult& result) {
  const DeviceTaskOutcome& outcome = result.outcome;
  // Returns early because no step has run, so there is no list to show.
  if (outcome.kind == Kind::NotAvailable) return fmt::format("Device use not available: {}", outcome.text);
  std::string report;
  switch (outcome.kind) {
    case Kind::Complete: report = fmt::format("Device task complete: {}\n", outcome.text); break;
    case Kind::StepLimit: report = "Device task hit the step limit without finishing.\n"; break;
    case Kind::Stalled: report = "Device task stalled (the screen stopped changing).\n"; break;
    case Kind::Aborted: report = fmt::format("Device task aborted: {}\n", outcome.text); break;
    case Kind::NotAvailable: break;
  }
  report += fmt::format("Ran {} step(s):\n", result.steps.size());
  for (const auto& step : result.steps) {
    const std::size_t failed = step_failed_actions(step);
    // Steps are numbered from 0 inside and from 1 in the report: index 0 with two failures starts
    // with "[1]" and ends in " (2 failed)", while a step without failures gets no suffix.
    report += fmt::format("  [{}] {}{}\n", step.index + 1, step_action_kinds(step),
                          failed ? fmt::format(" ({} failed)", failed) : "");
  }
  return report;
}

DeviceTaskReport run_device_task(const DeviceTask& task, DeviceApprover& approver, DeviceObserver& observer,
                                 std::shared_ptr<const llm::ModelClient> client, std::stop_token stop) {
  const DeviceTaskResult result =
      run_device_session(task, make_cua_driver(), approver, observer, std::move(client), std::move(stop));
  // The flag is true for Complete alone; a stall, an abort, the step limit and an unavailable mode
  // all report false.
  return {render_device_task_report(result), result.outcome.kind == Kind::Complete};
}

}  // namespace corvane::device_use
