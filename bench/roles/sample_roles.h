#pragma once
// Roles of ordinary size for the roles benchmarks: every field filled as a real pack role
// would be, the id and name numbered.

#include <cstddef>
#include <string>

#include "roles/role_record.h"

namespace corvane::bench {

inline roles::RoleRuleSet sample_role(std::size_t i) {
  using namespace corvane::roles;
  RoleRuleSet role;
  role.id = "role_def_bench-" + std::to_string(i);
  role.name = "Bench role " + std::to_string(i);
  role.description = "Handles one kind of work, described in a line of ordinary length.";
  role.version = "1.0.0";
  role.metadata = {"engineering", {"bench", "sample"}};
  role.components = {RoleComponent::Agent, RoleComponent::SubAgent};
  role.capability_requirements = {"coding"};
  role.selection = {"handles one kind of work for benchmarks", {"bench", "sample", "work"}};
  role.rules.processes = "Read, plan, act, check.";
  for (int s = 1; s <= 4; ++s) role.rules.task_flow.push_back({std::to_string(s), "Do step " + std::to_string(s)});
  role.rules.constraints = {"Stay in scope", "Cite sources"};
  role.rules.output_contract = "A short report.";
  role.rules.quality_gates = {"Tests pass"};
  role.prompt_overlay = "You are a careful worker. Follow the task flow and the constraints.";
  role.one_liner = "Does one kind of work.";
  role.tool_affinity = {"read_file", "search"};
  return role;
}

}  // namespace corvane::bench
