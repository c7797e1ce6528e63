#pragma once
// The trust command, as the refusal texts name it: `/trust add [folder]` trusts the folder (the
// served workspace when none is named) with its project MCP servers as they are now, and
// `/trust allow <tool> <arguments>` adds the rule that allows that call without a question to the
// user's "allow.json" in the engine home. Each answers what it changed, or why nothing changed
// and what works instead.

#include <filesystem>
#include <string_view>

#include "link/control_plane.h"

namespace corvane::serve::control {

// The reply of "/trust {arg}"; `workspace` is the served workspace.
link::ControlOutcome trust_reply(std::string_view arg, const std::filesystem::path& workspace);

}  // namespace corvane::serve::control
