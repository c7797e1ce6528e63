#pragma once
// The built-in delegator protocol: the document whose system-prompt block a delegate runs
// under when an agent hands it a mandate. The notes before the block (template variables,
// composition) are never sent. Pure.

#include <string_view>

namespace corvane::roles {

// The whole document: notes, then the protocol in twelve sections between the prompt markers.
std::string_view delegator_protocol_document();

// The document's system-prompt block: what a delegate is told. A view into the document.
std::string_view delegator_system_prompt();

}  // namespace corvane::roles
