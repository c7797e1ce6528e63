#pragma once
// The built-in Coding prompt document: a header for maintainers, then the system prompt between
// the prompt markers (cut out by `extract_system_prompt_block`). Sent as it stands: nothing
// substitutes its placeholders. Pure.

#include <string_view>

namespace corvane::roles {

std::string_view coding_prompt_document();

}  // namespace corvane::roles
