#pragma once
// Procedural playbooks: how one kind of request was carried out, as steps, with how often it
// succeeded and failed. The agent loop shows the playbooks whose intent resembles a request.
// The records live with the memory interface (published_config/state/memory_records.h).

#include <cstdint>

#include "published_config/state/memory_records.h"

namespace corvane::memory {

using published_config::state::Playbook;
using published_config::state::PlaybookStep;

// successes / (successes + failures) in 32-bit floating point; 0 when both are 0.
float playbook_success_rate(std::uint32_t success_count, std::uint32_t failure_count);

}  // namespace corvane::memory
