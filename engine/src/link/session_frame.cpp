#include "link/session_frame.h"

#include <utility>

#include <fmt/format.h>

#include "core/trace_line.h"
#include "link/frame_seal.h"

namespace corvane::link {

void send_session_frame(const ReplyFrame& frame, Envelope envelope, const EngineIdentity& identity,
                        const LinkKeys& keys, LinkSender& sender, std::stop_token stop) {
  FrameSealing sealing{.engine_secret = identity.secret_key, .broker_key = keys.broker_key, .link_key = keys.link_key};
  auto sealed = seal_reply_frame(sealing, frame);
  if (!sealed) {
    if (trace_enabled()) {
      write_trace_line("corvane_trace::link.seal", fmt::format("dropping a frame that could not be sealed: {}",
                                                               frame_seal_error_text(sealed.error())));
    }
    return;
  }
  envelope.account_id = identity.principal;
  envelope.engine_id = identity.engine_id;
  envelope.sealed = std::move(*sealed);
  (void)sender.send(EngineUp{std::move(envelope)}, std::move(stop));
}

}  // namespace corvane::link
