#include "llm/egress/daemon_gate.h"

#include <array>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "config/data_dirs.h"
#include "core/json.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "core/unicode_text.h"
#include "platform/atomic_file.h"
#include "platform/corrupt_file.h"
#include "platform/sandbox.h"
#include "core/process_slot.h"

namespace corvane::llm::egress {

namespace {

constexpr std::string_view kRolloutFile = "lmd_rollout.json";
constexpr std::string_view kCountersFile = "lmd_rollout_counters.json";
constexpr std::string_view kLogTarget = "corvane_engine::llm::egress";

// Set by the serve boot; empty in every other command and in tests that do not boot.
ProcessSlot<const bool>& serving_engine() {
  static ProcessSlot<const bool> slot;
  return slot;
}

ProcessSlot<const bool>& daemon_process() {
  static ProcessSlot<const bool> slot;
  return slot;
}

bool is_serving_engine() {
  auto serving = serving_engine().get();
  return serving && *serving;
}

constexpr std::array<std::string_view, 3> kStageNames = {"observe", "enforce", "mandatory"};

class DaemonGate final : public PolicyInputs {
 public:
  bool lmd_enabled() const override {
    return lmd_enabled_for(lmd_switch(), static_cast<RolloutStage>(rollout_stage()), is_serving_engine(),
                           is_daemon_process(), enclosure_status() == EnclosureStatus::Functional);
  }

  int rollout_stage() const override {
    std::call_once(stage_once_, [this] { stage_ = read_rollout_stage(config::data_dir("config")); });
    return static_cast<int>(stage_);
  }

  EnclosureStatus enclosure_status() const override {
    return platform::no_enclosure_backend() ? EnclosureStatus::NotFunctional : EnclosureStatus::Functional;
  }

  void record_fail_closed_event() const override {
    std::lock_guard lock(counter_mutex_);
    bump_fail_closed_counter(config::data_dir("config"));
  }

 private:
  // ---- written once under its once_flag, then read-only (call_once orders the write before
  // every read) ----
  mutable std::once_flag stage_once_;
  mutable RolloutStage stage_ = RolloutStage::Observe;
  // Held while the counters file is read, bumped and written back, so two fail-closed events of
  // this process never both read the old count. Other processes are not serialised.
  mutable std::mutex counter_mutex_;
};

// The file's one JSON value; none when it is missing, unreadable or not strict JSON.
std::optional<json::Value> read_json_file(const std::filesystem::path& path) {
  auto text = platform::read_file_if_exists(path);
  if (!text || !*text) return std::nullopt;
  auto value = json::parse(**text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::optional<RolloutStage> stage_of(const json::Value& value) {
  if (value.is_string()) {
    for (std::size_t i = 0; i < kStageNames.size(); ++i) {
      if (value.get_ref<const std::string&>() == kStageNames[i]) return static_cast<RolloutStage>(i);
    }
    return std::nullopt;
  }
  // Files written before the stages had names hold 0, 1 or 2.
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= 2) {
    return static_cast<RolloutStage>(value.get<std::uint64_t>());
  }
  return std::nullopt;
}

// The counters record's three fields from `file`; none when any of them is of the wrong type
// or the array form is too long.
std::optional<RolloutCounters> counters_of(const json::Value& file) {
  const json::Value* fields[3] = {nullptr, nullptr, nullptr};
  if (file.is_object()) {
    fields[0] = json::member(file, "cutover_stage");
    fields[1] = json::member(file, "enclosure_probe_result");
    fields[2] = json::member(file, "fail_closed_events");
  } else if (file.is_array() && file.size() <= 3) {
    for (std::size_t i = 0; i < file.size(); ++i) fields[i] = &file[i];
  } else {
    return std::nullopt;
  }
  RolloutCounters counters;
  if (fields[0]) {
    if (!fields[0]->is_string()) return std::nullopt;
    counters.cutover_stage = fields[0]->get<std::string>();
  }
  if (fields[1]) {
    if (!fields[1]->is_object()) return std::nullopt;
    for (auto entry = fields[1]->begin(); entry != fields[1]->end(); ++entry) {
      if (!entry.value().is_string()) return std::nullopt;
      counters.enclosure_probe_result[entry.key()] = entry.value().get<std::string>();
    }
  }
  if (fields[2]) {
    if (!fields[2]->is_number_unsigned()) return std::nullopt;
    counters.fail_closed_events = fields[2]->get<std::uint64_t>();
  }
  return counters;
}

// A counters file that holds text but does not read as counters is set aside under the next
// free ".corrupt" name before it is rewritten, so what an operator may want to look at is never
// overwritten. False when it could not be moved: then it must not be rewritten either.
bool set_aside_unreadable_counters(const std::filesystem::path& path) {
  auto kept = platform::keep_corrupt_file_aside(path);
  if (!kept) {
    log_warn(kLogTarget, fmt::format("{} could not be read and could not be kept aside ({}); it is left as it is",
                                     path.string(), kept.error().display()));
    return false;
  }
  log_warn(kLogTarget, fmt::format("{} could not be read and is kept as {}; the counters start again", path.string(),
                                   kept->filename().string()));
  return true;
}

// Reads the counters, lets `change` edit them, and writes the file back whole: the three keys
// in their order, then the other keys of an object that read well. Missing or blank, the file
// starts from the defaults.
template <typename Change>
void update_counters(const std::filesystem::path& config_dir, Change change) {
  const std::filesystem::path path = config_dir / kCountersFile;
  const auto text = platform::read_file_if_exists(path);
  std::optional<json::Value> file;
  std::optional<RolloutCounters> read;
  if (text && *text && !trim_unicode(**text).empty()) {
    if (auto value = json::parse(**text)) {
      file = std::move(*value);
      read = counters_of(*file);
    }
    if (!read && !set_aside_unreadable_counters(path)) return;
  }
  RolloutCounters counters = read.value_or(RolloutCounters{});
  change(counters);
  json::Ordered out = json::Ordered::object();
  out["cutover_stage"] = counters.cutover_stage;
  out["enclosure_probe_result"] = json::Ordered::object();
  for (const auto& [platform, result] : counters.enclosure_probe_result) out["enclosure_probe_result"][platform] = result;
  out["fail_closed_events"] = counters.fail_closed_events;
  if (read && file->is_object()) {
    for (auto entry = file->begin(); entry != file->end(); ++entry) {
      if (!out.contains(entry.key())) out[entry.key()] = entry.value();
    }
  }
  if (!config::ensure_dir(config_dir)) return;
  (void)platform::write_file_atomic(config_dir / kCountersFile, json::to_pretty(out));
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

bool lmd_enabled_for(std::optional<bool> lmd, RolloutStage stage, bool serving_engine, bool daemon_process,
                     bool enclosure_backend) {
  if (daemon_process) return false;
  const bool fallback = serving_engine && enclosure_backend;
  if (!lmd) return fallback;
  if (!*lmd && stage == RolloutStage::Mandatory) return fallback;
  return *lmd;
}

RolloutStage read_rollout_stage(const std::filesystem::path& config_dir) {
  const auto path = config_dir / kRolloutFile;
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return RolloutStage::Observe;
  const auto file = read_json_file(path);
  std::optional<RolloutStage> stage;  // none: the file is not a rollout record
  if (file && file->is_object()) {
    const json::Value* member = json::member(*file, "stage");
    stage = member ? stage_of(*member) : RolloutStage::Observe;
  } else if (file && file->is_array() && file->size() <= 1) {
    stage = file->empty() ? RolloutStage::Observe : stage_of((*file)[0]);
  }
  if (!stage) {
    platform::warn_unreadable_file(path, "not a record {\"stage\": \"observe\", \"enforce\" or \"mandatory\"}",
                                   "the rollout stage is observe");
  }
  return stage.value_or(RolloutStage::Observe);
}

RolloutCounters load_rollout_counters(const std::filesystem::path& config_dir) {
  const auto file = read_json_file(config_dir / kCountersFile);
  if (!file) return {};
  return counters_of(*file).value_or(RolloutCounters{});
}

void bump_fail_closed_counter(const std::filesystem::path& config_dir) {
  update_counters(config_dir, [](RolloutCounters& counters) {
    if (counters.fail_closed_events < std::numeric_limits<std::uint64_t>::max()) ++counters.fail_closed_events;
  });
}

std::string_view rollout_stage_name(RolloutStage stage) { return kStageNames[static_cast<std::size_t>(stage)]; }

std::string_view enclosure_status_name(EnclosureStatus status) {
  switch (status) {
    case EnclosureStatus::Functional: return platform::enclosure_probe_result_name(platform::EnclosureProbeResult::Enforced);
    case EnclosureStatus::NotFunctional:
      return platform::enclosure_probe_result_name(platform::EnclosureProbeResult::Degraded);
    case EnclosureStatus::NoBackend: break;
  }
  return platform::enclosure_probe_result_name(platform::EnclosureProbeResult::Unavailable);
}

void record_cutover_stage(const std::filesystem::path& config_dir, RolloutStage stage) {
  update_counters(config_dir, [stage](RolloutCounters& counters) { counters.cutover_stage = rollout_stage_name(stage); });
}

void record_enclosure_probe_result(const std::filesystem::path& config_dir, EnclosureStatus status) {
  update_counters(config_dir, [status](RolloutCounters& counters) {
    counters.enclosure_probe_result["linux"] = enclosure_status_name(status);
  });
}

SandboxNotice sandbox_enforcement_notice(EnclosureStatus status, bool release_build,
                                         std::optional<bool> lmd, int stage) {
  struct Explanation {
    std::string_view reason;
    std::string_view hint;
  };
  auto explain = [](EnclosureStatus of) -> Explanation {
    switch (of) {
      case EnclosureStatus::NotFunctional:
        return {"no FUNCTIONAL backend: systemd-run needs a live user session; bwrap needs unprivileged user "
                "namespaces (both commonly absent in nested containers/CI)",
                "install bubblewrap, enable a user systemd session, or run outside the nested container. Cloud / "
                "relay / external-CLI models remain available."};
      case EnclosureStatus::Functional:  // only an opt-out refuses with an enclosure, said on its own
      case EnclosureStatus::NoBackend: break;
    }
    return {"this platform has no enclosure backend yet (Windows Job Object pending)",
            "use cloud / relay / external-CLI models on this platform, or run the engine on Linux/macOS."};
  };
  const bool opted_out = lmd == false && stage != 2;
  const Explanation why = explain(status);
  auto refusal = [&](std::string_view cause) {
    return SandboxNotice{SandboxNotice::Kind::Refusal,
                         fmt::format("local model inference refused ({}): sandbox-only execution is mandatory and {}. "
                                     "Remediation: {}",
                                     cause, why.reason, why.hint)};
  };
  auto warning = [](std::string text) { return SandboxNotice{SandboxNotice::Kind::Warning, std::move(text)}; };
  const bool mandatory = env_switch(kSandboxMandatoryVariable).value_or(false);
  if (opted_out) {
    if (release_build) return SandboxNotice{SandboxNotice::Kind::Refusal, std::string(kLocalModelsSwitchedOff)};
    return warning("CORVANE_LMD=0 (explicit dev opt-out)");
  }
  if (status == EnclosureStatus::Functional) return {};
  if (stage >= 1 || release_build || mandatory) return refusal("no functional sandbox enclosure");
  return warning("no functional enclosure \xe2\x80\x94 dev-build rollout warn-window");
}

}  // namespace corvane::llm::egress
