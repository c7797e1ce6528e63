#include "update/update_loop.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "core/decimal_number.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "core/unicode_text.h"
#include "account/service_origin.h"
#include "update/staged_update.h"

namespace corvane::update {
namespace {

UpdateResult<std::optional<std::string>> apply_now(const UpdateLoopDeps& deps) {
  return deps.executable.empty() ? apply_staged_update() : apply_staged_update_to(deps.executable);
}

}  // namespace

std::string update_channel() {
  constexpr std::string_view kName = "CORVANE_UPDATE_CHANNEL";
  auto value = env_get(kName);
  if (!value || value->empty()) return "stable";
  if (!is_valid_utf8(*value)) {
    warn_refused_setting(kName, *value, "text", "stable");
    return "stable";
  }
  // Asked for as written, as always; a name the release service is unlikely to know is said.
  const bool plain = std::all_of(value->begin(), value->end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
  });
  if (!plain) warn_refused_setting(kName, *value, "a channel name (letters, digits, '.', '-' or '_')", "it as written");
  return *value;
}

std::chrono::seconds update_check_period() {
  // A zero period would check back to back without end.
  const std::uint64_t seconds =
      env_u64_setting("CORVANE_UPDATE_CHECK_SECS", static_cast<std::uint64_t>(kDefaultUpdateCheckPeriod.count()),
                      "a whole number of seconds above 0", 1);
  if (seconds > static_cast<std::uint64_t>(kMaxUpdateCheckPeriod.count())) return kMaxUpdateCheckPeriod;
  return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(seconds));
}

void run_update_cycle(std::string_view channel, const UpdateLoopDeps& deps, std::stop_token stop) {
  auto answer = check_for_update(kUpdateComponent, channel, deps.account, stop);
  if (!answer || !answer->update_available) return;
  const std::string version = answer->release ? answer->release->version : std::string();
  const bool critical = answer->critical;

  if (auto pending = read_pending_update(); pending && pending->version == version) return;
  if (!answer->artifact) return;

  auto bytes = download_artifact(*answer->artifact, stop);
  if (!bytes) {
    // A download cut short because the engine is stopping is no failure to report.
    if (!stop.stop_requested()) {
      status_line(fmt::format("self-update {} download failed: {}", version, bytes.error().text()));
    }
    return;
  }
  auto staged = stage_update(version, *bytes, answer->artifact->checksum);
  if (!staged) {
    status_line(fmt::format("self-update {} stage failed: {}", version, staged.error().message()));
    return;
  }
  status_line(fmt::format("self-update {} staged \xe2\x80\x94 applies on next start", version));
  if (!critical) return;

  // The engine keeps serving from the image it runs; only the file on disk changes.
  auto applied = apply_now(deps);
  if (applied && *applied) {
    status_line(fmt::format("CRITICAL update {} applied on disk \xe2\x80\x94 RESTART REQUIRED", **applied));
  }
}

UpdateLoop::UpdateLoop(UpdateLoopDeps deps) : deps_(std::move(deps)), timer_("update-loop", kDefaultUpdateCheckPeriod) {}

void UpdateLoop::start(std::string channel, runtime::Periodic::Duration period) {
  timer_.start(
      period, runtime::TaskContext{},
      [this, channel = std::move(channel)](std::stop_token stop) { run_update_cycle(channel, deps_, stop); },
      runtime::Periodic::FirstRun::AtOnce);
}

std::unique_ptr<UpdateLoop> spawn_update_loop(AccountAccess account) {
  if (!env_switch_on("CORVANE_SELF_UPDATE")) return nullptr;
  if (account::release_origin_override_refused()) {
    status_warning("CORVANE_RELEASES_API is ignored in production: updates come from the built-in release service");
  }
  auto loop = std::make_unique<UpdateLoop>(UpdateLoopDeps{std::move(account), {}});
  loop->start(update_channel(), update_check_period());
  return loop;
}

}  // namespace corvane::update
