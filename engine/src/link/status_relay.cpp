#include "link/status_relay.h"

#include "link/session_frame.h"

namespace corvane::link {

void send_status_frame(LinkSender& sender, const EngineIdentity& identity, const LinkKeys& keys,
                       const std::string& status, std::uint64_t seq, std::stop_token stop) {
  ReplyFrame frame{ControlResult{.request_id = "warmup", .ok = true, .data = status}};
  send_session_frame(frame,
                     Envelope{.thread_id = std::string(kStatusThreadId), .seq = seq, .kind = kReplyFrameKind},
                     identity, keys, sender, std::move(stop));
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
