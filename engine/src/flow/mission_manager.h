#pragma once
// The only way a mission's state changes: the legal transition table, `transition_mission`
// (rewrite the record, append the log line, run the close hook on a terminal state), the
// creation of goal missions, and the settling at start-up of missions a previous process left
// open. Built once at boot when missions are switched on; shared by every turn and never
// changed after construction, so it takes no locks.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/error.h"
#include "flow/mission_record.h"
#include "flow/mission_store.h"

namespace corvane::flow {

// Told when a mission reaches closed, failed or cancelled; an error text is logged, never
// returned to the transition's caller.
class MissionCloseObserver {
 public:
  virtual ~MissionCloseObserver() = default;
  virtual tl::expected<void, std::string> on_mission_closed(const std::string& mission_id,
                                                            const std::string& workspace,
                                                            const std::string& reason_code) = 0;
};

struct MissionManager {
  std::vector<std::shared_ptr<MissionCloseObserver>> close_observers;
  std::shared_ptr<const MissionStore> store;
};

struct RecoveryCounts {
  std::uint64_t parked = 0;     // open missions moved to suspended
  std::uint64_t reindexed = 0;  // missions found suspended and left so
  std::uint64_t failed = 0;     // open missions moved to failed
  bool operator==(const RecoveryCounts&) const = default;
};

// The manager with the one no-op close observer.
MissionManager new_mission_manager(std::shared_ptr<const MissionStore> store);

bool is_legal_transition(MissionState from, MissionState to);

// Moves `mission` to `to`: refused (Internal "illegal mission transition {} → {}", display
// names) before anything changes when the pair is not legal. The change is made on a copy and
// given to the caller's record only once the rewritten record is on disk, so the caller never
// holds a state the disk does not. Then the log line is appended and, for a terminal state,
// the close hook runs (unless `CORVANE_MISSION_CLEANUP` is exactly "0").
Result<void> transition_mission(const MissionManager& manager, Mission& mission, MissionState to,
                                std::string_view reason_code, std::string_view actor, std::int64_t at_unix);

// A new mission in intake: a fresh `msn_` id, the goal's SHA-256, risk r0, created and
// updated now; written with its first log line.
Result<Mission> create_goal_mission(const MissionManager& manager, std::string_view goal, std::string_view thread_id,
                                    std::string_view workspace, MissionMode mode, MissionBudgets budgets,
                                    std::int64_t now);

// Fails open missions that cannot resume, parks in suspended those that can; never fails.
RecoveryCounts recover_missions_at_boot(const MissionManager& manager, std::int64_t now);

// Whole seconds since the epoch; 0 when the clock reads earlier.
std::int64_t mission_clock_now();

}  // namespace corvane::flow
