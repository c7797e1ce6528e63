#pragma once
// The process-wide channel of short notices for the user: usage lines of the planner relay,
// the funded planner's fallback notices, the lines external agent commands print. Publishing
// never waits and never fails; a line that no receiver takes is lost, and a receiver that
// falls more than 4096 lines behind loses the oldest. Whoever shows notices subscribes.
// Built on first use; safe from any thread.

#include <cstddef>
#include <string>

#include "runtime/broadcast.h"

namespace corvane::llm::relay {

inline constexpr std::size_t kNoticeChannelCapacity = 4096;

runtime::Broadcast<std::string>& notice_channel();

// Publishes one line; returns how many receivers there were.
std::size_t publish_notice(std::string line);

}  // namespace corvane::llm::relay
