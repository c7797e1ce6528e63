#pragma once
// The settings that only a turn, a tool, the local model daemon or a loop that may not run reads,
// read once at boot.

namespace corvane::serve::boot {

// Reads each of them as its owner does, so a value its reader refuses is said at the start,
// where whoever set it is looking, instead of at the first turn that needs it or only in the
// daemon's log. Their owners read them again at every use; each refusal is said once.
void say_refused_turn_settings();

}  // namespace corvane::serve::boot
