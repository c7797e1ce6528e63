/*
 * Runs the syntax checks and then, if they and the caller allow it, starts the needed services and
 * the Python smoke run. Each early return hands back the report as filled so far, with `run` left
 * empty. Service problems turn into notes and do not stop the pass, while the containers stay
 * owned by a local vector until the function returns.
 */
#include "tools/verification/verification_run.h"

#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/seams.h"
#include "tools/daemon_side/tool_table.h"
#include "tools/verification/service_container.h"
#include "tools/verification/services.h"
#include "tools/verification/syntax_check.h"

namespace corvane::tools::verification {

namespace {

bool any_failed(const VerifyReport& report) {
  for (const auto& check : report.checks) {
    if (check.status.failed()) return true;
  }
  return false;
}

std::string joined_names(const std::vector<ServiceKind>& kinds) {
  std::vector<std::string_view> names;
  for (auto kind : kinds) names.push_back(service_display_name(kind));
  return fmt::format("{}", fmt::join(names, ", "));
}

}  // namespace

bool verify_docker_permitted() { return env_switch_on("CORVANE_VERIFY_DOCKER"); }

VerifyReport run_verification(std::string_view directory, std::span<const std::string> changed_paths,
                              std::string_view request, const CommandExecutor& executor, bool smoke,
                              const VerificationLimits& limits) {
  // Asked once and used for both stages, so the checks and the smoke stage act on the same answer.
  const bool commands_allowed = daemon_side::shell_tool_allowed(directory);
  VerifyReport report = run_syntax_checks(directory, changed_paths, executor, commands_allowed);
  // Only a failed check stops here; skipped ones, such as those for a missing tool, let the smoke
  // stage go on.
  if (any_failed(report) || !smoke) return report;
  auto services = detect_services(directory, changed_paths, request);
  // A project with no detected service ends with its syntax results and gets no smoke run.
  if (services.empty()) return report;
  if (!commands_allowed) {
    // One note covers all services, with names joined as in "PostgreSQL, Redis".
    report.notes.push_back({joined_names(services), std::string(kUntrustedSmokeNote), false});
    return report;
  }
  if (!docker_available()) {
    for (auto kind : services) {
      report.notes.push_back({std::string(service_display_name(kind)), docker_unavailable_note(kind), false});
    }
    return report;
  }

  // Declared before the smoke run so that every container outlives it and is removed after.
  std::vector<ServiceContainer> containers;
  std::vector<std::pair<std::string, std::string>> env;
  for (auto kind : services) {
    std::string name(service_display_name(kind));
    auto container = start_service_container(kind);
    if (!container) {
      report.notes.push_back({name, container_failed_note(kind, container.error()), false});
      // A service that fails to start costs only its own variables; the others are still tried.
      continue;
    }
    bool ready = wait_service_ready(*container, limits.service_ready);
    report.notes.push_back({name, ready ? service_ready_note(kind) : service_not_ready_note(kind), true});
    // A service that is not ready adds no variables, so the app is not pointed at it, but its
    // container is still kept for removal below.
    if (ready) {
      for (auto& variable : service_env_vars(kind, container->host_port())) env.push_back(std::move(variable));
    }
    // Moving transfers the removal duty to the vector; the emptied local object then removes
    // nothing at the end of this iteration.
    containers.push_back(std::move(*container));
  }
  report.run = run_python_smoke(directory, changed_paths, env, executor, limits.smoke);
  return report;
}

}  // namespace corvane::tools::verification
