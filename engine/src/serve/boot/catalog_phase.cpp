#include "serve/boot/catalog_phase.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/seams.h"
#include "core/status_line.h"
#include "core/trace_line.h"
#include "core/unicode_text.h"
#include "daemon/tool_exec.h"
#include "invocation/chain/builtin/egress_routes.h"
#include "invocation/gateway/global_gateway.h"
#include "invocation/grant/worker_gate_state.h"
#include "invocation/gateway/plugin_table_build.h"
#include "invocation/targets/worker_execution.h"
#include "llm/external_cli/external_cli_command.h"
#include "llm/relay/relay_client.h"
#include "net_guard/url.h"
#include "pipeline/specialists/live_catalog.h"
#include "published_config/config_document.h"
#include "published_config/config_fetch.h"
#include "roles/retrieval/role_rules_mode.h"
#include "roles/catalog/roles_catalog.h"
#include "routing/config_role_bindings.h"
#include "routing/role_bindings.h"
#include "runtime/spawn.h"
#include "workers/execution_service.h"
#include "workers/live_worker.h"

namespace corvane::serve::boot {

BootTasks::~BootTasks() {
  std::deque<runtime::Task> tasks;
  {
    std::lock_guard lock(mutex_);
    tasks.swap(tasks_);
  }
  for (auto& task : tasks) task.request_stop();
  // The tasks join as `tasks` goes away, outside the lock.
}

void BootTasks::keep(runtime::Task task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
}

std::size_t BootTasks::size() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

bool BootTasks::wait_all_for(std::chrono::steady_clock::duration limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<const runtime::Task*> kept;
  {
    std::lock_guard lock(mutex_);
    for (const auto& task : tasks_) kept.push_back(&task);
  }
  for (const auto* task : kept) {
    auto left = std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
    if (!task->wait_finished_for(left)) return false;
  }
  return true;
}

}  // namespace corvane::serve::boot

namespace corvane::serve::boot {
namespace {

std::string_view without_trailing_slashes(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return base;
}

bool host_resolves(std::string_view base) {
  auto url = net_guard::parse_url(base);
  if (!url || !url->has_host()) return false;
  return resolve_host(url->host_for_connect()).has_value();
}

// Any response, whatever its status, counts as an answer; only a failed exchange does not.
struct ProbeAnswer {
  bool answered = false;
  std::optional<std::uint16_t> status;
};

ProbeAnswer send_probe(std::string_view method, std::string_view url, std::stop_token stop) {
  ProbeAnswer answer;
  auto response = llm::relay::relay_http_request(method, url, stop);
  if (!response) return answer;
  answer.answered = true;
  if (const auto* buffered = std::get_if<llm::egress::BufferedResponse>(&*response)) answer.status = buffered->status;
  return answer;
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  auto elapsed = monotonic_now() - start;
  if (elapsed < elapsed.zero()) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

void catalog_report(const PlannerProbeOutcome& outcome) {
  if (outcome.http_ok) {
    status_line(fmt::format("funded planner reachable ({}ms, HTTP {})", outcome.latency_ms, outcome.status.value_or(0)));
  } else {
    status_line(fmt::format("funded planner UNREACHABLE ({}) — plans will run on the embedded model",
                            outcome.dns_ok ? "unreachable / timed out" : "host does not resolve"));
  }
  if (trace_enabled()) {
    write_trace_line(kPlannerProbeTraceTarget,
                     fmt::format("dns_ok={} http_ok={} status={} latency_ms={}", outcome.dns_ok, outcome.http_ok,
                                 outcome.status ? fmt::format("Some({})", *outcome.status) : "None",
                                 outcome.latency_ms));
  }
}

}  // namespace

std::string planner_probe_url(std::string_view base) {
  return fmt::format("{}{}", without_trailing_slashes(base), kPlannerProbePath);
}

PlannerProbeOutcome probe_funded_planner(std::string_view base, std::stop_token stop) {
  const auto start = monotonic_now();
  PlannerProbeOutcome outcome;
  const auto trimmed = without_trailing_slashes(base);
  outcome.dns_ok = host_resolves(trimmed);
  if (outcome.dns_ok) {
    const auto url = planner_probe_url(trimmed);
    auto answer = send_probe("HEAD", url, stop);
    if (!answer.answered && !stop.stop_requested()) answer = send_probe("GET", url, stop);
    outcome.http_ok = answer.answered;
    outcome.status = answer.status;
  }
  outcome.latency_ms = elapsed_ms(start);
  catalog_report(outcome);
  return outcome;
}

void start_funded_planner_probe(BootTasks& tasks, const published_config::ResolvedConfig* latest) {
  if (latest == nullptr) return;
  const auto& models = latest->models;
  if (!models.is_object()) return;
  auto roles = models.find("roles");
  if (roles == models.end() || !routing::roles_select_funded_planner(*roles)) return;
  tasks.keep(runtime::spawn("funded-planner-probe", runtime::TaskContext{},
                            [base = published_config::config_api_base()](std::stop_token stop) {
                              probe_funded_planner(base, stop);
                            }));
}

}  // namespace corvane::serve::boot

namespace corvane::serve::boot {

void install_worker_plane() {
  auto service = workers::worker_service();
  invocation::targets::install_live_worker_registry(service->catalogue().registry_view());
  invocation::targets::install_worker_execution_service(std::move(service));
  workers::install_live_workers();
  // External agent command lines run inside the local model daemon when this engine uses one;
  // the runner answers none otherwise, or when the daemon could not run it (said in the log),
  // and the command then runs directly.
  llm::external_cli::install_cli_daemon_runner(
      [](const std::filesystem::path& cwd, std::string_view tool, const json::Value& args, std::stop_token stop) {
        auto result = daemon::lmd_exec_tool(cwd, tool, args, std::move(stop));
        return result && *result ? std::optional<std::string>(std::move((*result)->output)) : std::nullopt;
      });
}

}  // namespace corvane::serve::boot

namespace corvane::serve::boot {

bool externality_probe(std::string_view role) {
  auto slot = routing::parse_role_kind(role);
  if (!slot) return true;
  return std::holds_alternative<model::ModelRef::Catalog>(routing::load_segment_config().binding(*slot).target);
}

void install_gateway_policy_plane(const published_config::ResolvedConfig* latest) {
  if (!env_switch_on("CORVANE_GATEWAY_CONFIG")) {
    status_line("gateway policy plane OFF (CORVANE_GATEWAY_CONFIG=0)");
    return;
  }
  invocation::grant::install_worker_gate_state(
      std::make_shared<invocation::grant::WorkerGateState>(invocation::targets::live_worker_registry()));
  invocation::chain::builtin::install_role_predicate_once(externality_probe);

  if (latest == nullptr) {
    status_line("gateway plane ON — authz + externality probe installed (no published config)");
    return;
  }
  invocation::gateway::build_plugin_table_from_config(*invocation::gateway::global_gateway(), *latest);
  status_line("gateway plane ON — authz + externality probe + published config applied");
}

}  // namespace corvane::serve::boot

namespace corvane::serve::boot {

bool specialist_catalog_switched_on() {
  auto value = env_get("CORVANE_SPECIALISTS");
  return value && is_valid_utf8(*value) && !value->empty() && *value != "off";
}

void start_specialist_catalog(BootTasks& tasks) {
  // The seams answer from whatever catalogue is live: the generic fallback while none is, so
  // they go in whether or not one will be built.
  pipeline::specialists::install_specialist_seams();
  if (!specialist_catalog_switched_on()) {
    status_line("specialist catalog: off (CORVANE_SPECIALISTS unset/off)");
    return;
  }
  status_line("specialist catalog: initializing (CORVANE_SPECIALISTS enabled)");
  tasks.keep(runtime::spawn("specialist-catalog", runtime::TaskContext{},
                            pipeline::specialists::init_specialist_catalog));
}

void start_role_rules_catalog(BootTasks& tasks) {
  if (roles::role_rules_mode() == roles::RoleRulesMode::Off) {
    status_line("role_rules: off (CORVANE_ROLE_RULES unset/off)");
    return;
  }
  status_line("role_rules catalog: initializing (CORVANE_ROLE_RULES enabled)");
  tasks.keep(runtime::spawn("role-rules-catalog", runtime::TaskContext{}, role_rules_catalog_task));
}

void role_rules_catalog_task(std::stop_token stop) {
  auto built = roles::init_roles_catalog(stop);
  if (!built) status_line(fmt::format("role_rules catalog init failed ({}) — roles inactive", built.error().display()));
}

}  // namespace corvane::serve::boot
