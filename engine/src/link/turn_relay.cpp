/*
 * Drains one turn's frame queue, wrapping each frame it can seal in an envelope that repeats the
 * turn's ids and differs in sequence number and payload. The browser key travels along only when
 * sealing is end to end.
 */
#include "link/turn_relay.h"

#include <fmt/format.h>

#include "core/trace_line.h"

namespace corvane::link {

void relay_turn_frames(const TurnRelay& relay, std::stop_token stop) {
  std::uint64_t seq = 0;
  while (auto frame = relay.queue->recv(stop)) {
    // The number is used up before sealing is tried: if the second of three frames cannot be
    // sealed, the broker receives 0 and 2.
    std::uint64_t this_seq = seq++;
    auto sealed = relay.seal(relay.sealing, *frame);
    if (!sealed) {
      if (trace_enabled()) {
        write_trace_line("corvane_trace::link.turn",
                         fmt::format("dropping turn frame seq={} that could not be sealed: {}", this_seq,
                                     frame_seal_error_text(sealed.error())));
      }
      continue;
    }
    Envelope envelope{.account_id = relay.account_id,
                      .engine_id = relay.engine_id,
                      .config_id = relay.config_id,
                      .thread_id = relay.thread_id,
                      .turn_id = relay.turn_id,
                      .seq = this_seq,
                      .kind = kReplyFrameKind,
                      .sealed = std::move(*sealed),
                      .e2e = relay.sealing.end_to_end,
                      .browser_pub = relay.sealing.end_to_end ? relay.sealing.browser_key : std::string(),
                      .session_id = relay.session_id};
    (void)relay.sender->send(EngineUp{std::move(envelope)}, stop);
  }
}

}  // namespace corvane::link
