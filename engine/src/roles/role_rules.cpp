/*
 * Reads the rules part of a role and writes it back as JSON. `read_role_rules` opens the outer
 * record and hands the task flow to `read_task_flow`, which reads each step as a record of its
 * own. The first error ends the whole read, and no partial result gets out, because each level
 * builds a local value and returns it only when complete.
 */
#include "roles/role_rules.h"

#include <array>
#include <string_view>

#include "core/json.h"
#include "core/record_fields.h"
#include "core/try.h"

namespace corvane::roles {
namespace {

// Values are positions in `kRulesFields`, which also sets the order of the array form, so the two
// lists must change together.
enum RulesField : std::size_t { kProcesses, kTaskFlow, kConstraints, kOutputContract, kQualityGates };
constexpr std::array<std::string_view, 5> kRulesFields = {"processes", "taskFlow", "constraints", "outputContract",
                                                          "qualityGates"};
constexpr json::RecordShape kRulesShape{
    .what = "struct RoleRules", .fields = kRulesFields, .array_min = 5, .unknown = json::UnknownKeys::Refuse};

enum StepField : std::size_t { kStep, kAction, kParallelizable, kGate };
constexpr std::array<std::string_view, 4> kStepFields = {"step", "action", "parallelizable", "gate"};
// Bits 2 and 3 of `defaulted` (4 | 8 = 12) make the flags optional. The array ["plan", "list
// files", true] sets `parallelizable` and leaves `gate` at false.
constexpr json::RecordShape kStepShape{.what = "struct TaskStep",
                                       .fields = kStepFields,
                                       .array_min = 2,
                                       .defaulted = (1u << kParallelizable) | (1u << kGate),
                                       .unknown = json::UnknownKeys::Refuse};

template <typename J>
Result<TaskStep> read_step(const J& value, json::RecordSource source) {
  CORVANE_TRY(record, json::RecordFields<J>::open(value, kStepShape, source));
  TaskStep step;
  CORVANE_CHECK(record.each([&](std::size_t index, const J& field) -> Result<void> {
    switch (index) {
      case kStep: CORVANE_TRY_ASSIGN(step.step, json::read_string(field, "")); break;
      case kAction: CORVANE_TRY_ASSIGN(step.action, json::read_string(field, "")); break;
      case kParallelizable: CORVANE_TRY_ASSIGN(step.parallelizable, json::read_bool(field, "")); break;
      default: CORVANE_TRY_ASSIGN(step.gate, json::read_bool(field, "")); break;
    }
    return {};
  }));
  // Catches an object without `step` or `action`; an absent flag passes and keeps the false set by
  // `TaskStep`.
  CORVANE_CHECK(record.require_present());
  return step;
}

template <typename J>
Result<std::vector<TaskStep>> read_task_flow(const J& value, json::RecordSource source) {
  // A flow of no steps passes; anything but an array, null included, is refused.
  if (!value.is_array()) return fail(json::invalid_type(value, "a sequence"));
  std::vector<TaskStep> steps;
  steps.reserve(value.size());
  for (const J& element : value) {
    CORVANE_TRY(step, read_step(element, source));
    steps.push_back(std::move(step));
  }
  return steps;
}

}  // namespace

template <typename J>
Result<RoleRules> read_role_rules(const J& value, json::RecordSource source) {
  CORVANE_TRY(record, json::RecordFields<J>::open(value, kRulesShape, source));
  RoleRules rules;
  CORVANE_CHECK(record.each([&](std::size_t index, const J& field) -> Result<void> {
    switch (index) {
      case kProcesses: CORVANE_TRY_ASSIGN(rules.processes, json::read_string(field, "")); break;
      case kTaskFlow: CORVANE_TRY_ASSIGN(rules.task_flow, read_task_flow(field, source)); break;
      case kConstraints: CORVANE_TRY_ASSIGN(rules.constraints, json::read_string_list(field, "")); break;
      case kOutputContract: CORVANE_TRY_ASSIGN(rules.output_contract, json::read_string(field, "")); break;
      default: CORVANE_TRY_ASSIGN(rules.quality_gates, json::read_string_list(field, "")); break;
    }
    return {};
  }));
  CORVANE_CHECK(record.require_present());
  return rules;
}

// The template body lives in this file, so these two instantiations are what `role_record.cpp`
// links against; reading from a third JSON type needs a line here.
template Result<RoleRules> read_role_rules<json::Value>(const json::Value&, json::RecordSource);
template Result<RoleRules> read_role_rules<json::Ordered>(const json::Ordered&, json::RecordSource);

json::Value role_rules_json(const RoleRules& rules) {
  json::Value flow = json::Value::array();
  for (const TaskStep& step : rules.task_flow) {
    json::Value object = {{"step", step.step}, {"action", step.action}};
    // A false flag is left out and reads back as false, so nothing is lost, and a step with both
    // flags clear holds just two keys.
    if (step.parallelizable) object["parallelizable"] = true;
    if (step.gate) object["gate"] = true;
    flow.push_back(std::move(object));
  }
  return {{"processes", rules.processes},
          {"taskFlow", std::move(flow)},
          {"constraints", rules.constraints},
          {"outputContract", rules.output_contract},
          {"qualityGates", rules.quality_gates}};
}

}  // namespace corvane::roles
