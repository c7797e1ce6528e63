#include "serve/boot/funded_planner_probe.h"

#include <chrono>
#include <variant>

#include <fmt/format.h>

#include "core/seams.h"
#include "core/status_line.h"
#include "core/trace_line.h"
#include "llm/relay/relay_client.h"
#include "net_guard/url.h"
#include "published_config/config_document.h"
#include "published_config/config_fetch.h"
#include "routing/config_role_bindings.h"
#include "runtime/spawn.h"
#include "serve/boot/boot_tasks.h"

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

void report(const PlannerProbeOutcome& outcome) {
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
  report(outcome);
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
