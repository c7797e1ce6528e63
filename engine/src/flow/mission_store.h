#pragma once
// Missions on disk: one directory per mission under the missions root, holding
// `mission.json` (the current record, replaced whole through `mission.json.tmp`),
// `transitions.jsonl` (append-only log) and an empty `suspensions` directory. The mission
// ledger's `ledger.db` shares the root; listing skips it with every other entry that is not a
// loadable mission.
//
// The store keeps nothing but its root and takes no locks: each mission is written by one task
// at a time (the turn that promoted it, or boot recovery).

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "flow/mission_record.h"

namespace corvane::flow {

struct MissionStore {
  std::filesystem::path root;
};

// The missions root: `CORVANE_MISSIONS_DIR`, else the published overlay's "missions", else
// "missions" under the home.
std::filesystem::path resolve_missions_dir();

// The mission's directory; Internal "unsafe mission id '{}'" unless the id is 1 to 64 bytes of
// ASCII letters, digits, "-" and "_".
Result<std::filesystem::path> mission_dir(const std::filesystem::path& root, std::string_view mission_id);

// Writes `mission.json` by way of `mission.json.tmp` (removed again when the rename fails); the
// temporary file is flushed before the rename and the directory after it, so a power cut leaves
// the old record or the new one, never an empty file.
Result<void> write_mission_file(const std::filesystem::path& directory, const Mission& mission);

// Creates the directory tree with `suspensions`, writes the record and logs the "intake"
// transition by "orchestrator" at the creation time.
Result<void> create_mission(const MissionStore& store, const Mission& mission);
// Rewrites the record of a mission whose directory exists ("mission {} not created" else).
Result<void> save_mission(const MissionStore& store, const Mission& mission);
// None when the mission (or its `mission.json`) does not exist.
Result<std::optional<Mission>> load_mission(const MissionStore& store, std::string_view mission_id);
// One summary per loadable mission, in directory order; a missing root is an empty list.
Result<std::vector<MissionSummary>> list_missions(const MissionStore& store);
Result<void> append_mission_transition(const MissionStore& store, std::string_view mission_id,
                                       const MissionTransition& transition);

}  // namespace corvane::flow
