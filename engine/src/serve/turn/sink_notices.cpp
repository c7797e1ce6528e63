/*
 * Sends a notice only while the sink can still be locked; after that it is dropped silently.
 */
#include "serve/turn/sink_notices.h"

#include <string>

#include "link/frame_sink.h"

namespace corvane::serve::turn {

void SinkNotices::notice(std::string_view kind, std::string_view message) {
  if (auto sink = sink_.lock()) sink->send_event(link::TurnEvent::Notice{std::string(kind), std::string(message)});
}

}  // namespace corvane::serve::turn
