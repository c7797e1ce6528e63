#pragma once
// The paths a run has already looked at, and the edit guard built on them: an edit of an
// existing file the run has never read, written or edited is refused, because its SEARCH text
// would be a guess. The touched set lives in the run's state; the functions here change only
// the set they are given and, for the check, look at the file system.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agent/actions/resolved_action.h"
#include "agent/run_state.h"
#include "core/json_fwd.h"

namespace corvane::agent::actions {

// White space trimmed at both ends, every leading "./" removed, then every backslash made a
// slash (so ".\x" ends up as "./x").
std::string normalize_tool_path(std::string_view path);

// For "edit", "write_file", "read_file" and "edit_file" with a string "path", inserts its
// normalised form; anything else leaves the set alone. Called after a successful call.
void record_touched_path(TouchedSet& touched, std::string_view tool, const json::Value& params);

// For "edit" and "edit_file" only: the refusal for an edit of an existing file inside the
// workspace whose path the run has not touched, naming the path exactly as the model wrote it;
// none when the path is missing, empty, touched, outside the workspace or not an existing
// file (an edit may create one; the tool itself refuses a path outside).
std::optional<std::string> read_before_edit_check(const TouchedSet& touched, const ResolvedAction& action);

}  // namespace corvane::agent::actions
