#pragma once
// The "loop" command: list the engine's loop definitions and runs, start a loop, stop a run
// and show a run's progress. A structured form for the console (a JSON document) answers the
// first words "", "list", "start", "stop" and "status"; every other first word takes the text
// form for people ("ls", "st", "run", "kill", …). Reads the loop store afresh on every call;
// safe from any thread.

#include <string>
#include <string_view>
#include <utility>

#include "link/control_plane.h"

namespace corvane::loops {
class LoopRunTable;
struct LoopRunners;
}

namespace corvane::serve::control {

// The argument trimmed and split at its first white space: the first word, and the rest with
// its leading white space removed.
std::pair<std::string, std::string> split_first_word(std::string_view arg);

// `runs` is the table of runs in flight on this engine, shared with boot; `runners` is what a
// start needs (the turn driver's executors, the reviewer, the gateway).
link::ControlOutcome run_loop_command(std::string_view arg, loops::LoopRunTable& runs,
                                      const loops::LoopRunners& runners);

}  // namespace corvane::serve::control
