#pragma once
// The status relay of one broker connection: forwards the engine status (the one current
// when it starts, then every one published) to the broker as sealed status frames on the
// "engine-status" thread, numbered from 0. A status that cannot be sealed is dropped and
// leaves a gap in the numbers; a send to a link that is gone is ignored. The link loop
// starts one relay per connection after the broker's welcome and stops it when the
// connection ends (by destroying or stopping the returned task).

#include <cstdint>
#include <stop_token>
#include <string>

#include "link/engine_identity.h"
#include "link/link_channel.h"
#include "link/status_hub.h"
#include "runtime/spawn.h"

namespace corvane::link {

inline constexpr std::string_view kStatusThreadId = "engine-status";

runtime::Task spawn_status_relay(LinkSenderPtr sender, EngineIdentityPtr identity, LinkKeys keys,
                                 EngineStatusHub& hub = engine_status_hub());

// The relay's body; returns when stop is requested or the hub's broadcast closes.
void status_relay(LinkSender& sender, const EngineIdentity& identity, const LinkKeys& keys, EngineStatusHub& hub,
                  std::stop_token stop);

void send_status_frame(LinkSender& sender, const EngineIdentity& identity, const LinkKeys& keys,
                       const std::string& status, std::uint64_t seq, std::stop_token stop = {});

}  // namespace corvane::link
