#include "link/status_relay.h"

#include <fmt/format.h>

#include "core/trace_line.h"
#include "link/frame_seal.h"

namespace corvane::link {

void send_status_frame(LinkSender& sender, const EngineIdentity& identity, const LinkKeys& keys,
                       const std::string& status, std::uint64_t seq, std::stop_token stop) {
  ReplyFrame frame{ControlResult{.request_id = "warmup", .ok = true, .data = status}};
  FrameSealing sealing{.engine_secret = identity.secret_key, .broker_key = keys.broker_key, .link_key = keys.link_key};
  auto sealed = seal_reply_frame(sealing, frame);
  if (!sealed) {
    if (trace_enabled()) {
      write_trace_line("corvane_trace::link.seal", fmt::format("dropping a frame that could not be sealed: {}",
                                                               frame_seal_error_text(sealed.error())));
    }
    return;
  }
  Envelope envelope{.account_id = identity.principal,
                    .engine_id = identity.engine_id,
                    .thread_id = std::string(kStatusThreadId),
                    .seq = seq,
                    .kind = kReplyFrameKind,
                    .sealed = std::move(*sealed)};
  (void)sender.send(EngineUp{std::move(envelope)}, std::move(stop));
}

void status_relay(LinkSender& sender, const EngineIdentity& identity, const LinkKeys& keys, EngineStatusHub& hub,
                  std::stop_token stop) {
  auto subscription = hub.subscribe();
  std::uint64_t seq = 0;
  if (subscription.last) send_status_frame(sender, identity, keys, *subscription.last, seq++, stop);
  // A receiver that lagged gets the oldest status still held; the lost ones are not sent.
  while (auto delivery = subscription.receiver.recv(stop)) {
    send_status_frame(sender, identity, keys, delivery->value, seq++, stop);
  }
}

runtime::Task spawn_status_relay(LinkSenderPtr sender, EngineIdentityPtr identity, LinkKeys keys,
                                 EngineStatusHub& hub) {
  return runtime::spawn("status-relay", {},
                        [sender = std::move(sender), identity = std::move(identity), keys = std::move(keys),
                         &hub](std::stop_token stop) { status_relay(*sender, *identity, keys, hub, stop); });
}

}  // namespace corvane::link
