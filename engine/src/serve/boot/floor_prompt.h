#pragma once
// The floor prompt of served turns: the chat persona's system prompt (whose floor block carries
// the chat protocol) with nothing added. Built once, just before the turn handler.

#include <string>

namespace corvane::serve::boot {

std::string build_floor_prompt();

}  // namespace corvane::serve::boot
