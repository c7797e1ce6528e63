#pragma once
// One configuration per state folder. Ids are reduced to one path component, so "team/cfg",
// "team_cfg" and "team:cfg" name the same folder, and with it the same memory and lineage.
// The folder names stay as they are (stored state relies on them); the first id to use a
// folder is recorded in it, in "config-id", and another id is refused. Safe from any thread;
// each id is checked against its folder once per process.

#include <string_view>

#include "core/error.h"

namespace corvane::published_config::state {

inline constexpr std::string_view kConfigIdFileName = "config-id";

// Records `config_id` in its state root when nothing is recorded there yet. A Validation error
// "configuration ids {recorded} and {config_id} share the state folder {root}" when another
// id is; an Io error when the record cannot be read or written.
Result<void> claim_config_state_folder(std::string_view config_id);

}  // namespace corvane::published_config::state
