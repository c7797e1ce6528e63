#pragma once
// The session commands that answer with text only: help, version, the account and rewind
// acknowledgements, the thread listing and the template fetch. None of them changes
// state; each answers with text and no JSON.

#include <optional>
#include <string>
#include <string_view>

#include "invocation/targets/tool_front.h"
#include "link/control_plane.h"

namespace corvane::serve::control {

// The protocol version the version command reports.
inline constexpr unsigned kControlProtocolVersion = 1;

// The reply of a fixed-text verb ("", "help", "version", the account verbs, "rewind"); none
// for any other verb.
std::optional<link::ControlOutcome> fixed_text_reply(std::string_view verb, std::string_view arg);

// "threads ({total}):\n" and one line per thread for the 20 most recently updated.
link::ControlOutcome threads_listing_reply();

// The template artifact's body, or "template: '{arg}' unavailable".
link::ControlOutcome template_reply(const invocation::targets::GatewayHandle& gateway, std::string_view arg);

}  // namespace corvane::serve::control
