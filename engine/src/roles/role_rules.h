#pragma once
// A role's workflow guidance (`RoleRules`, under the role's key "rules"): its ordered task
// flow, constraints, output contract, quality gates and a free-text description of its
// processes, which is kept and written back but read by nothing. Plain values, built once by
// reading and never changed; every field is required in every form.

#include <string>
#include <vector>

#include "core/error.h"
#include "core/json_fwd.h"

namespace corvane::json {
enum class RecordSource;
}

namespace corvane::roles {

// One step of a role's task flow. Its number is its position in the list (from 1); `step` is
// a label only, never parsed or compared.
struct TaskStep {
  std::string step;
  std::string action;
  bool parallelizable = false;  // may run alongside the step just before it
  bool gate = false;            // the work may not go on or finish until it is satisfied

  bool operator==(const TaskStep&) const = default;
};

struct RoleRules {
  std::string processes;
  std::vector<TaskStep> task_flow;  // the order of work; may be empty when read
  std::vector<std::string> constraints;
  std::string output_contract;
  std::vector<std::string> quality_gates;

  bool operator==(const RoleRules&) const = default;
};

// Reads the value of a role's "rules" key: an object of the five keys (any other key
// refused), or an array of the five values in the order processes, taskFlow, constraints,
// outputContract, qualityGates. A step is an object of "step", "action" and the optional
// flags "parallelizable" and "gate" (true or false; null refused), or an array of two to four
// values. Errors carry no position; the role reader places them. Instantiated for
// `json::Value` (read in byte-wise key order) and `json::Ordered` (in the text's order).
template <typename J>
Result<RoleRules> read_role_rules(const J& value, json::RecordSource source);

// The canonical form: keys in byte order, a flag written (as true) only when it is set.
json::Value role_rules_json(const RoleRules& rules);

}  // namespace corvane::roles
