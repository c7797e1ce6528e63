#pragma once
// The update loop of a serving engine: at a fixed period it asks the release service for a
// newer release, downloads and stages it for the next start, and applies a critical one on
// disk at once (the running image keeps serving; a restart picks the new one up).
//
// The loop keeps no state between firings: whether a release is already staged is read from
// `pending.json` each time. Firings never overlap. `UpdateLoop` owns its timer thread:
// destroying it stops the loop, so the boot keeps it for the life of the process.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "runtime/periodic.h"
#include "update/update_checker.h"

namespace corvane::update {

inline constexpr std::chrono::seconds kDefaultUpdateCheckPeriod{21600};
// Longer periods are read as this one: the timer cannot count further, and a check a century
// away is as good as none.
inline constexpr std::chrono::seconds kMaxUpdateCheckPeriod{std::chrono::hours(24 * 365 * 100)};

// CORVANE_UPDATE_CHANNEL; "stable" when unset, empty or not UTF-8 (said once), else the value
// untrimmed, said once when it holds more than letters, digits, ".", "-" and "_".
std::string update_channel();
// CORVANE_UPDATE_CHECK_SECS: decimal digits with an optional leading "+"; anything else, and
// 0, gives the default.
std::chrono::seconds update_check_period();

struct UpdateLoopDeps {
  AccountAccess account;
  // The executable a critical release replaces; empty: the running one.
  std::filesystem::path executable;
};

// One firing: check; when a newer release is offered and not staged yet, download it, verify
// its checksum and stage it; apply it at once when it is critical. Failed checks print
// nothing; failed downloads and stagings print one line and are retried at the next firing.
void run_update_cycle(std::string_view channel, const UpdateLoopDeps& deps, std::stop_token stop = {});

class UpdateLoop {
 public:
  explicit UpdateLoop(UpdateLoopDeps deps);

  // Runs the first cycle at once, then one per `period` (zero: the default), timed from the
  // start; cycles that fell behind follow one another at once.
  void start(std::string channel, runtime::Periodic::Duration period);
  void stop() { timer_.stop(); }

  runtime::Periodic::Duration period() const { return timer_.period(); }
  std::uint64_t cycles() const { return timer_.runs(); }

 private:
  const UpdateLoopDeps deps_;
  runtime::Periodic timer_;  // declared last: stopped before `deps_` goes
};

// Unless CORVANE_SELF_UPDATE is exactly "0", starts the loop with the channel and period of
// the environment; none when the loop is off.
std::unique_ptr<UpdateLoop> spawn_update_loop(AccountAccess account);

}  // namespace corvane::update
