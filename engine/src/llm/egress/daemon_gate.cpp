#include "llm/egress/daemon_gate.h"

#include <chrono>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "config/data_dirs.h"
#include "core/json.h"
#include "core/seams.h"
#include "platform/atomic_file.h"
#include "platform/process.h"
#include "platform/sandbox.h"
#include "runtime/process_slot.h"

namespace corvane::llm::egress {

namespace {

constexpr std::string_view kRolloutFile = "lmd_rollout.json";
constexpr std::string_view kCountersFile = "lmd_rollout_counters.json";

// Set by the serve boot; empty in every other command and in tests that do not boot.
runtime::ProcessSlot<const bool>& serving_engine() {
  static runtime::ProcessSlot<const bool> slot;
  return slot;
}

runtime::ProcessSlot<const bool>& daemon_process() {
  static runtime::ProcessSlot<const bool> slot;
  return slot;
}

bool is_serving_engine() {
  auto serving = serving_engine().get();
  return serving && *serving;
}

// True when `argv` runs to a zero exit within a few seconds.
bool probe_succeeds(std::vector<std::string> argv) {
  platform::ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.environment = platform::current_environment();
  platform::RunOptions options;
  options.timeout = std::chrono::seconds(5);
  options.max_output_bytes = 4096;
  auto result = platform::run_process(spec, options);
  return result && result->exit_code == 0 && !result->timed_out;
}

EnclosureStatus probe_enclosure() {
  // The tools' sandbox probes bubblewrap once per process; the answer is shared.
  if (platform::sandbox_probe().backend == platform::SandboxBackend::Bubblewrap) return EnclosureStatus::Functional;
  if (probe_succeeds({"systemd-run", "--user", "--scope", "--quiet", "true"})) return EnclosureStatus::Functional;
  return EnclosureStatus::NotFunctional;
}

class DaemonGate final : public PolicyInputs {
 public:
  bool lmd_enabled() const override {
    // The daemon process itself never routes through a daemon, whatever CORVANE_LMD it inherited.
    if (is_daemon_process()) return false;
    auto switched = lmd_switch();
    if (switched == false && rollout_stage() < 2) return false;
    if (switched == true) return true;
    return is_serving_engine() && enclosure_status() == EnclosureStatus::Functional;
  }

  int rollout_stage() const override {
    std::call_once(stage_once_, [this] { stage_ = read_rollout_stage_file(config::data_dir("config")); });
    return stage_;
  }

  EnclosureStatus enclosure_status() const override {
    std::call_once(enclosure_once_, [this] { enclosure_ = probe_enclosure(); });
    return enclosure_;
  }

  void record_fail_closed_event() const override {
    std::lock_guard lock(counter_mutex_);
    bump_fail_closed_counter(config::data_dir("config"));
  }

 private:
  // ---- each written once under its once_flag, then read-only (call_once orders the write
  // before every read) ----
  mutable std::once_flag stage_once_;
  mutable int stage_ = 0;
  mutable std::once_flag enclosure_once_;
  mutable EnclosureStatus enclosure_ = EnclosureStatus::NotFunctional;
  // Held while the counters file is read, bumped and written back, so two fail-closed events of
  // this process never both read the old count. Other processes are not serialised.
  mutable std::mutex counter_mutex_;
};

json::Value read_json_object(const std::filesystem::path& path) {
  auto text = platform::read_file_if_exists(path);
  if (!text || !*text) return json::Value::object();
  auto value = json::parse(**text);
  if (!value || !value->is_object()) return json::Value::object();
  return std::move(*value);
}

}  // namespace

std::shared_ptr<const PolicyInputs> default_policy_inputs() {
  static const auto gate = std::make_shared<const DaemonGate>();
  return gate;
}

void mark_daemon_process() { daemon_process().install(std::make_shared<const bool>(true)); }

bool is_daemon_process() {
  auto daemon = daemon_process().get();
  return daemon && *daemon;
}

void mark_serving_engine() { serving_engine().install(std::make_shared<const bool>(true)); }

std::optional<bool> lmd_switch() { return env_switch("CORVANE_LMD"); }

int read_rollout_stage_file(const std::filesystem::path& config_dir) {
  json::Value file = read_json_object(config_dir / kRolloutFile);
  auto stage = file.find("stage");
  if (stage == file.end() || !stage->is_number_unsigned()) return 0;
  auto value = stage->get<std::uint64_t>();
  return value <= 2 ? static_cast<int>(value) : 0;
}

std::uint64_t read_fail_closed_counter(const std::filesystem::path& config_dir) {
  json::Value file = read_json_object(config_dir / kCountersFile);
  auto count = file.find("fail_closed_events");
  return count != file.end() && count->is_number_unsigned() ? count->get<std::uint64_t>() : 0;
}

namespace {

// Reads the counters file, lets `change` edit it, and writes it back whole with the three
// known keys present; other keys stay.
template <typename Change>
void update_counters(const std::filesystem::path& config_dir, Change change) {
  json::Value file = read_json_object(config_dir / kCountersFile);
  if (!file.contains("cutover_stage") || !file["cutover_stage"].is_string()) file["cutover_stage"] = "";
  if (!file.contains("enclosure_probe_result") || !file["enclosure_probe_result"].is_object()) {
    file["enclosure_probe_result"] = json::Value::object();
  }
  if (!file.contains("fail_closed_events") || !file["fail_closed_events"].is_number_unsigned()) {
    file["fail_closed_events"] = 0;
  }
  change(file);
  if (!config::ensure_dir(config_dir)) return;
  (void)platform::write_file_atomic(config_dir / kCountersFile, json::to_pretty(file));
}

}  // namespace

void bump_fail_closed_counter(const std::filesystem::path& config_dir) {
  update_counters(config_dir, [](json::Value& file) {
    auto count = file["fail_closed_events"].get<std::uint64_t>();
    if (count < std::numeric_limits<std::uint64_t>::max()) ++count;
    file["fail_closed_events"] = count;
  });
}

std::string_view rollout_stage_name(int stage) {
  switch (stage) {
    case 1: return "enforce";
    case 2: return "mandatory";
    default: return "observe";
  }
}

std::string_view enclosure_status_name(EnclosureStatus status) {
  switch (status) {
    case EnclosureStatus::Functional: return "enforced";
    case EnclosureStatus::NotFunctional: return "degraded";
    case EnclosureStatus::NoBackend: break;
  }
  return "unavailable";
}

void record_cutover_stage(const std::filesystem::path& config_dir, int stage) {
  update_counters(config_dir, [stage](json::Value& file) { file["cutover_stage"] = rollout_stage_name(stage); });
}

void record_enclosure_probe_result(const std::filesystem::path& config_dir, EnclosureStatus status) {
  update_counters(config_dir, [status](json::Value& file) {
    file["enclosure_probe_result"]["linux"] = enclosure_status_name(status);
  });
}

SandboxNotice sandbox_enforcement_notice(EnclosureStatus status, bool release_build,
                                         const std::optional<std::string>& lmd, int stage) {
  struct Explanation {
    std::string_view reason;
    std::string_view hint;
  };
  auto explain = [](EnclosureStatus of) -> Explanation {
    switch (of) {
      case EnclosureStatus::Functional: return {"(enclosure available)", "unexpected refusal — report this"};
      case EnclosureStatus::NotFunctional:
        return {"no FUNCTIONAL backend: systemd-run needs a live user session; bwrap needs unprivileged user "
                "namespaces (both commonly absent in nested containers/CI)",
                "install bubblewrap, enable a user systemd session, or run outside the nested container. Cloud / "
                "relay / external-CLI models remain available."};
      case EnclosureStatus::NoBackend: break;
    }
    return {"this platform has no enclosure backend yet (Windows Job Object pending)",
            "use cloud / relay / external-CLI models on this platform, or run the engine on Linux/macOS."};
  };
  const bool opted_out = lmd && (*lmd == "0" || *lmd == "no" || *lmd == "off" || *lmd == "false") && stage != 2;
  const Explanation why = explain(status);
  auto refusal = [&](std::string_view cause) {
    return SandboxNotice{SandboxNotice::Kind::Refusal,
                         fmt::format("local model inference refused ({}): sandbox-only execution is mandatory and {}. "
                                     "Remediation: {}",
                                     cause, why.reason, why.hint)};
  };
  auto warning = [](std::string text) { return SandboxNotice{SandboxNotice::Kind::Warning, std::move(text)}; };
  const auto mandatory_env = env_get(kSandboxMandatoryVariable);
  const bool mandatory = mandatory_env && (*mandatory_env == "1" || *mandatory_env == "on" ||
                                           *mandatory_env == "yes" || *mandatory_env == "true");
  if (opted_out) {
    if (release_build) return refusal("CORVANE_LMD=0 set in a release build");
    return warning("CORVANE_LMD=0 (explicit dev opt-out)");
  }
  if (status == EnclosureStatus::Functional) return {};
  if (stage >= 1 || release_build || mandatory) return refusal("no functional sandbox enclosure");
  return warning("no functional enclosure \xe2\x80\x94 dev-build rollout warn-window");
}

}  // namespace corvane::llm::egress
