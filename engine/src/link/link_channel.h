#pragma once
// The two ends of one broker call as the rest of the link sees them.
//
// `LinkSender` is shared (through a shared_ptr) by every producer of outbound messages of a
// connection: the link loop, the heartbeat, control operations, the status relay and turn
// tasks; `send` may be called from any number of threads at once, and messages of one caller
// keep their order. `LinkReceiver` belongs to the link loop alone. The transport implements
// both over the gRPC stream; tests implement them in memory.

#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>

#include "link/messages.h"

namespace corvane::link {

// What a failed send means, for callers that report it.
inline constexpr std::string_view kLinkTxClosed = "link tx closed";

class LinkSender {
 public:
  virtual ~LinkSender() = default;

  // Queues `message`, waiting while the outbound queue is full. False ("link tx closed") when
  // the call is over or stop is requested; the message is then discarded.
  [[nodiscard]] virtual bool send(EngineUp message, std::stop_token stop = {}) = 0;
};

class LinkReceiver {
 public:
  virtual ~LinkReceiver() = default;

  // The next inbound message; none at the end of the stream or when stop is requested.
  virtual std::optional<EngineDown> recv(std::stop_token stop = {}) = 0;
};

using LinkSenderPtr = std::shared_ptr<LinkSender>;

}  // namespace corvane::link
