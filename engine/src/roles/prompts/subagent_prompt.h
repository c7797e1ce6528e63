#pragma once
// The built-in generic sub-agent prompt: the document a spawned sub-agent's system prompt is
// cut from when no catalogued specialist brings a prompt of its own, and the prompt with a
// specialist's overlay after it. The block names the context a runtime would supply (NODE,
// ITERATION, DEPENDENCY_INPUTS, RESUME_STATE, SKILLS, TIME_NOW, TOKEN_CAP, TRUST_STATE) and
// holds the placeholder {{NODE_ID}}; a spawn sends it unchanged. Pure.

#include <string>
#include <string_view>

namespace corvane::roles {

// The whole document: title, maintainer notes, and the protocol between the prompt markers.
std::string_view subagent_prompt_document();

// The document's system-prompt block, then, when `extra` is not blank, two line feeds and
// `extra` trimmed of Unicode white space.
std::string build_subagent_system_prompt(std::string_view extra);

}  // namespace corvane::roles
