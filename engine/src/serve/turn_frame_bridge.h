#pragma once
// The served turn's events onto its frames: a `turns::TurnEventSink` over the turn's
// `link::FrameSink` that turns each run or flow event, as it arrives, into one `TurnEvent`
// (an inline image or screen shot into one `FrameRecord`).
//
// The answer's text is streamed in chunks, but a run may add to it after streaming (warnings,
// a journal notice) or rewrite it (cleanup, review). The bridge keeps what was streamed, holds
// back the end of the stream, and at the answer sends what the answer adds to the streamed text
// (or the whole answer when the streamed text is not its beginning) before the final
// answer state, so the user sees exactly the answer.
//
// Safe from any thread; events of one turn are sent in the order they arrive.

#include <memory>

#include "turns/turn_events.h"

namespace corvane::link {
class FrameSink;
}

namespace corvane::serve {

std::shared_ptr<turns::TurnEventSink> make_turn_frame_bridge(std::shared_ptr<link::FrameSink> frames);

}  // namespace corvane::serve
