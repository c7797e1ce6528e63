#pragma once
// The engine's side of one connection to the local model daemon: the socket, a receive
// buffer, and the counter of request ids; and the frame operations on it. A frame is a
// 4-byte big-endian payload length followed by the payload (one JSON envelope).
//
// A connection is used by one exchange at a time (the daemon handle's slot guarantees it).
// After any failure of a frame operation the connection is out of step or broken: callers
// drop it and connect anew. Every wait is bounded by the call's time limit and ends at once
// when its stop token fires.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "daemon/protocol.h"
#include "platform/unix_socket.h"

namespace corvane::daemon {

struct DaemonIoError {
  enum class Kind {
    UnexpectedEof,  // "daemon closed the connection"
    TimedOut,
    Cancelled,
    Other,
  };
  Kind kind = Kind::Other;
  std::string message;

  bool operator==(const DaemonIoError&) const = default;
};

template <typename T>
using DaemonIo = tl::expected<T, DaemonIoError>;

inline constexpr std::string_view kDaemonClosed = "daemon closed the connection";

// How long one frame operation may wait (none: no limit) and what stops it.
struct FrameWait {
  std::optional<std::chrono::milliseconds> limit;
  std::stop_token stop;
};

class DaemonConnection {
 public:
  explicit DaemonConnection(platform::UnixStream stream) : stream_(std::move(stream)) {}

  // The id of the next request: 1 on a fresh connection, then 2, 3, …
  std::uint64_t take_request_id() { return next_id_.fetch_add(1); }

  // Whether the daemon sent something or closed the connection: between two exchanges, when
  // nothing is due, a connection that says so has lost its daemon.
  bool peer_gone() const { return stream_.readable_or_closed(); }
  std::optional<platform::PeerCredentials> peer_credentials() const { return stream_.peer_credentials(); }
  // How often the daemon says it still works in an exchange that takes longer, as it stated at
  // the attach; none from a daemon of an earlier release, which keeps only a generation alive.
  std::optional<std::chrono::milliseconds> keep_alive_period() const { return keep_alive_period_; }
  void set_keep_alive_period(std::optional<std::chrono::milliseconds> period) { keep_alive_period_ = period; }

  // Writes one whole frame (length prefix included) as `request_frame` built it.
  DaemonIo<void> write_frame(std::string_view frame, const FrameWait& wait);
  // Waits until a whole frame is buffered (bytes already buffered are used before the
  // socket) and hands its payload, in place, to `decode`; the frame is then dropped.
  template <typename Decode>
  DaemonIo<decltype(std::declval<Decode>()(std::string_view()))> read_frame(const FrameWait& wait, Decode decode) {
    auto payload = next_payload(wait);
    if (!payload) return tl::unexpected(payload.error());
    auto decoded = decode(*payload);
    read_buf_.consume_frame();
    return decoded;
  }

 private:
  DaemonIo<std::string_view> next_payload(const FrameWait& wait);

  platform::UnixStream stream_;
  FrameBuffer read_buf_;
  std::atomic<std::uint64_t> next_id_{1};
  std::optional<std::chrono::milliseconds> keep_alive_period_;
};

// Fails with "frame too large: {} bytes" (nothing written), or the socket's error; a time
// limit that passes gives "the daemon did not take the request within {} s".
DaemonIo<void> write_daemon_request(DaemonConnection& connection, const Request& request, const FrameWait& wait);
// The same for a body encoded ahead, sent with `id`.
DaemonIo<void> write_daemon_request(DaemonConnection& connection, std::uint64_t id, const EncodedRequestBody& body,
                                    const FrameWait& wait);

// "{:g} s" of a limit, as the time-limit texts write it ("0.5 s", "300 s").
std::string limit_seconds(std::chrono::milliseconds limit);

// Fails with "daemon closed the connection" (UnexpectedEof), "declared frame too large: {}
// bytes", "decode: {}", "no reply from the daemon within {} s" or the socket's error.
DaemonIo<Response> read_daemon_response(DaemonConnection& connection, const FrameWait& wait);

// One request answered by exactly one frame; the answer's id is not compared.
DaemonIo<RespBody> daemon_call(DaemonConnection& connection, ReqBody body, const FrameWait& wait);

// Turns a freshly connected socket into an attached connection: sends `attach` (id 1) with
// `caps`, `workspace_dirs`, `endpoint_hosts` and, for a daemon this engine started, its
// `secret` (daemon/attach_secret.h), taking keep-alives, and needs `attached` back (its
// keep-alive period, when stated, is kept on the connection); any other reply fails with
// "attach refused: {}" (its debug form). The socket is closed on failure.
DaemonIo<std::unique_ptr<DaemonConnection>> attach_to_daemon(platform::UnixStream stream, ResourceCaps caps,
                                            std::vector<std::string> workspace_dirs,
                                            std::vector<std::string> endpoint_hosts, const FrameWait& wait,
                                                             std::optional<std::string> secret = std::nullopt);

}  // namespace corvane::daemon
