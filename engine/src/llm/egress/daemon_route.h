#pragma once
// The daemon road: a model request handed to the sandboxed local model daemon, which makes
// the call from inside its enclosure and sends the response back over its connection. The
// engine side of that connection (socket, frames, handshake, respawn) belongs to the daemon
// client; this road needs only the small surface below, installed as a `DaemonLink`.
//
// One exchange holds the daemon connection exclusively from its request to its last reply,
// so exchanges never interleave. A pump task reads the replies into an unbounded channel;
// the router waits (at most the request's timeout) for the first one and then answers
// buffered or streamed. The daemon sends the status of a streamed reply (a head) before its
// body, so only a 2xx body is ever streamed to the caller; a daemon that sends body chunks
// before any status gets its whole reply collected and handed back buffered with the final
// status, so an error body never reaches a caller as model output.
//
// When nobody wants the reply any more (the router timed out, or the caller dropped the
// stream) the pump drops the connection instead of reading a possibly long reply to its end
// while every other exchange waits; the next exchange connects anew.

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "core/error.h"
#include "llm/egress/egress_request.h"
#include "runtime/channel.h"

namespace corvane::llm::egress {

// The egress request of the daemon protocol. No time limit travels with it.
struct DaemonEgressRequest {
  std::string provider;  // "cloud", "relay" or "ollama"
  std::string http_method;
  std::string url;
  std::vector<EgressHeader> headers;
  std::optional<std::string> body;
  bool stream = false;

  bool operator==(const DaemonEgressRequest&) const = default;
};

DaemonEgressRequest daemon_egress_request(const EgressRequest& request);

// The daemon's replies to an egress request: an optional head, zero or more chunks, then a
// done or an error.
struct DaemonReplyHead {
  std::uint16_t status = 0;
};
struct DaemonReplyChunk {
  std::string bytes;
};
struct DaemonReplyDone {
  std::uint16_t status = 0;
  std::optional<std::string> body;  // a body that was not streamed
};
struct DaemonReplyError {
  std::string message;
};
// Any reply that does not belong to an egress exchange, rendered for the error text.
struct DaemonReplyOther {
  std::string rendering;
};
using DaemonEgressReply =
    std::variant<DaemonReplyHead, DaemonReplyChunk, DaemonReplyDone, DaemonReplyError, DaemonReplyOther>;

struct DaemonTransportFailure {
  std::string text;
  bool closed_by_daemon = false;  // the end of the stream: "daemon closed the connection"
};
template <typename T>
using DaemonIo = tl::expected<T, DaemonTransportFailure>;

// The daemon connection slot, held by one exchange until destroyed (which releases it).
class DaemonConnectionSlot {
 public:
  virtual ~DaemonConnectionSlot() = default;
  // False when the daemon could not be reached.
  virtual bool has_connection() const = 0;
  // The connection's next request id.
  virtual std::uint64_t next_request_id() = 0;
  virtual DaemonIo<void> write_egress_request(std::uint64_t id, const DaemonEgressRequest& request) = 0;
  // The next reply; no time limit, but gives up (with a failure) when `stop` fires.
  virtual DaemonIo<DaemonEgressReply> read_egress_reply(std::stop_token stop) = 0;
  // The exchange broke: closes the connection, and the daemon is not used again in this process.
  virtual void mark_daemon_unreachable() = 0;
  // Whether the daemon on the socket, which this engine did not start, was found silent and is
  // left alone (it is not started again while it holds the socket).
  virtual bool daemon_left_alone() const { return false; }
};

class DaemonLink {
 public:
  virtual ~DaemonLink() = default;
  // Waits its turn for the slot; the first caller connects, or starts the daemon. None only
  // when `stop` fired while waiting.
  virtual std::unique_ptr<DaemonConnectionSlot> ensure_daemon_connected(std::stop_token stop) = 0;
};

// The installed link (none until the daemon client installs one: the daemon is unreachable).
std::shared_ptr<DaemonLink> daemon_link();
std::shared_ptr<DaemonLink> install_daemon_link(std::shared_ptr<DaemonLink> link);

// What the pump hands the router.
struct PumpHead {
  std::uint16_t status = 0;
};
struct PumpChunk {
  std::string bytes;
};
struct PumpDone {
  std::uint16_t status = 0;
  std::optional<std::string> body;
};
struct PumpFailure {
  EngineError error;
};
using EgressPumpMessage = std::variant<PumpHead, PumpChunk, PumpDone, PumpFailure>;

inline constexpr std::string_view kDaemonUnreachable =
    "the sandboxed model daemon is unreachable — external model egress routes ONLY through the enclosure on this "
    "host (no host-direct fallback). The daemon respawns on the next call once its restart wait (1 s, doubling to "
    "60 s) has passed; if this persists, check the daemon log under the runtime dir.";
// When the daemon is one this engine did not start and that does not answer: it is left alone.
inline constexpr std::string_view kForeignDaemonUnreachable =
    "the sandboxed model daemon is unreachable — external model egress routes ONLY through the enclosure on this "
    "host (no host-direct fallback). The daemon that answers on its socket was not started by this engine and is "
    "left alone; once it is ended, the next call starts this engine's own.";
inline constexpr std::string_view kDaemonTooOld =
    "the running model daemon is too old for sandboxed egress (MEL P8) — rebuild corvane and restart the daemon (it "
    "exits at the next idle window and the newer binary respawns). Host-direct egress is not permitted while daemon "
    "routing is on.";

// Runs one exchange on the daemon connection and reports it on `out`; see the header text.
void run_daemon_egress(DaemonLink* link, const DaemonEgressRequest& request,
                       runtime::Channel<EgressPumpMessage>& out, std::stop_token stop);

// Sends `request` through `link`. Ai errors: "egress: no response within {} s", the
// unreachable and too-old texts, "sandboxed egress failed: {}", the daemon's own message,
// "sandboxed egress ended without a result". Never falls back to the direct road.
Result<EgressResponse> send_via_daemon(const EgressRequest& request, std::shared_ptr<DaemonLink> link,
                                       std::stop_token stop = {});

}  // namespace corvane::llm::egress
