#pragma once
// The model egress road through the daemon (`llm::egress::DaemonLink`) built on the daemon
// handle: an egress request travels as one "egress_http" request on the handle's connection
// and its "egress_chunk" / "egress_done" / "error" frames become the road's replies.
//
// The daemon streams a body in chunks only when the request asked for a stream and the
// response status is 2xx (any other reply comes whole in "egress_done"), so the first chunk
// of a streamed request is announced to the road as a head with a 2xx status: that is what
// lets the road hand the body on as it arrives. Chunks of a request that did not ask for a
// stream get no head, and the road collects them.
//
// Safe from any thread; exchanges queue on the handle's slot.

#include <memory>

#include "daemon/daemon_handle.h"
#include "llm/egress/daemon_route.h"

namespace corvane::daemon {

class DaemonEgressLink final : public llm::egress::DaemonLink {
 public:
  explicit DaemonEgressLink(std::shared_ptr<DaemonHandle> handle) : handle_(std::move(handle)) {}

  std::unique_ptr<llm::egress::DaemonConnectionSlot> ensure_daemon_connected(std::stop_token stop) override;

 private:
  std::shared_ptr<DaemonHandle> handle_;
};

// Installs a link over the engine's daemon handle as the egress road's link.
void install_daemon_egress_link();

}  // namespace corvane::daemon
