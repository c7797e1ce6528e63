/*
 * Moves length-prefixed frames over the daemon's socket and builds requests, replies and the
 * attach handshake on top of them. A call takes an id, writes one frame, then reads from the
 * receive buffer, going to the socket only when no whole frame is there. Socket, encoding and
 * decoding failures all end up as a DaemonIoError, whose kind tells a timeout, a cancellation and
 * a closed connection from the rest.
 */
#include "daemon/conn.h"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

#include "core/status_line.h"

namespace corvane::daemon {

namespace {

// Computed anew by each frame operation, so a call with a 10 s limit may spend up to 10 s writing
// and another 10 s reading. The steady clock keeps changes of the system time from moving it.
platform::SocketDeadline deadline_of(const FrameWait& wait) {
  if (!wait.limit) return std::nullopt;
  return std::chrono::steady_clock::now() + *wait.limit;
}

DaemonIoError other(std::string message) { return {DaemonIoError::Kind::Other, std::move(message)}; }

DaemonIoError from_socket(const platform::SocketError& error, const FrameWait& wait, std::string_view what) {
  switch (error.kind) {
    case platform::SocketError::Kind::TimedOut:
      // A deadline exists only when a limit was given, so the zero is just a fallback for the
      // text. With a limit of 300000 ms this reads "no reply from the daemon within 300 s".
      return {DaemonIoError::Kind::TimedOut,
              fmt::format("{} within {}", what, limit_seconds(wait.limit.value_or(std::chrono::milliseconds(0))))};
    case platform::SocketError::Kind::Cancelled:
      return {DaemonIoError::Kind::Cancelled, "cancelled"};
    case platform::SocketError::Kind::Os:
      break;
  }
  return other(error.text);
}

}  // namespace

std::string limit_seconds(std::chrono::milliseconds limit) {
  // The g format keeps six significant digits: 500 ms gives "0.5 s", 1234567 ms gives "1234.57 s".
  return fmt::format("{:g} s", static_cast<double>(limit.count()) / 1000.0);
}

DaemonIo<void> DaemonConnection::write_frame(std::string_view frame, const FrameWait& wait) {
  auto written = stream_.write_all(frame, deadline_of(wait), wait.stop);
  if (!written) return tl::unexpected(from_socket(written.error(), wait, "the daemon did not take the request"));
  return {};
}

// The returned view points into read_buf_ and holds only until the buffer changes, so read_frame
// decodes it before it consumes the frame.
DaemonIo<std::string_view> DaemonConnection::next_payload(const FrameWait& wait) {
  // Set once, outside the loop, so a daemon that sends a few bytes at a time cannot extend the
  // wait.
  auto deadline = deadline_of(wait);
  std::array<char, FrameBuffer::kReadSize> scratch;
  while (true) {
    auto payload = read_buf_.next_payload();
    if (!payload) return tl::unexpected(other(payload.error().message()));
    // Two layers: the outer one reports a bad length, the inner one is empty while the frame is
    // incomplete.
    if (*payload) return **payload;
    auto got = stream_.read_some(scratch.data(), scratch.size(), deadline, wait.stop);
    if (!got) return tl::unexpected(from_socket(got.error(), wait, "no reply from the daemon"));
    // Zero bytes means the peer closed, even if part of a frame is already buffered; that part is
    // never delivered.
    if (*got == 0) return tl::unexpected(DaemonIoError{DaemonIoError::Kind::UnexpectedEof, std::string(kDaemonClosed)});
    read_buf_.append(std::string_view(scratch.data(), *got));
  }
}

namespace {

DaemonIo<void> write_built_frame(DaemonConnection& connection, const Result<std::string>& frame,
                                 const FrameWait& wait) {
  // A frame that could not be built fails before any byte reaches the socket.
  if (!frame) return tl::unexpected(other(frame.error().message()));
  return connection.write_frame(*frame, wait);
}

}  // namespace

DaemonIo<void> write_daemon_request(DaemonConnection& connection, const Request& request, const FrameWait& wait) {
  return write_built_frame(connection, request_frame(request), wait);
}

DaemonIo<void> write_daemon_request(DaemonConnection& connection, std::uint64_t id, const EncodedRequestBody& body,
                                    const FrameWait& wait) {
  return write_built_frame(connection, request_frame(id, body), wait);
}

DaemonIo<Response> read_daemon_response(DaemonConnection& connection, const FrameWait& wait) {
  auto response = connection.read_frame(wait, [](std::string_view payload) { return decode_response(payload); });
  if (!response) return tl::unexpected(response.error());
  // The outer result is the transport's, the inner one the decoder's. The frame has been consumed
  // by now even if decoding failed.
  if (!*response) return tl::unexpected(other(fmt::format("decode: {}", response->error().message())));
  return std::move(**response);
}

DaemonIo<RespBody> daemon_call(DaemonConnection& connection, ReqBody body, const FrameWait& wait) {
  Request request{connection.take_request_id(), std::move(body)};
  if (auto written = write_daemon_request(connection, request, wait); !written) return tl::unexpected(written.error());
  auto response = read_daemon_response(connection, wait);
  if (!response) return tl::unexpected(response.error());
  // An error reply is also returned as a value, so callers must look at which body they got.
  return std::move(response->body);
}

DaemonIo<std::unique_ptr<DaemonConnection>> attach_to_daemon(platform::UnixStream stream, ResourceCaps caps,
                                                             std::vector<std::string> workspace_dirs,
                                                             std::vector<std::string> endpoint_hosts,
                                                             const FrameWait& wait, std::optional<std::string> secret) {
  // Held by pointer because the atomic id counter makes the connection immovable.
  auto connection = std::make_unique<DaemonConnection>(std::move(stream));
  AttachRequest attach{std::string(kCliVersion), caps, std::move(workspace_dirs), std::move(endpoint_hosts), true,
                       std::move(secret)};
  auto reply = daemon_call(*connection, std::move(attach), wait);
  if (!reply) return tl::unexpected(reply.error());
  const auto* attached = std::get_if<AttachedReply>(&*reply);
  if (attached == nullptr) return tl::unexpected(other(fmt::format("attach refused: {}", render_response(*reply))));
  // Said where the user sees it, once: the daemon's own standard error goes to its log.
  if (attached->tool_sandbox_refusal) {
    status_warning_once(fmt::format("the local model daemon: {}", *attached->tool_sandbox_refusal));
  }
  if (attached->keep_alive_ms) {
    // Caps the unsigned 64-bit value before it becomes a signed duration, where a huge one could
    // turn negative: 30000 stays as it is, 5000000000 becomes 2147483647 ms, about 24.8 days.
    constexpr auto kMostMs = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    connection->set_keep_alive_period(std::chrono::milliseconds(std::min(*attached->keep_alive_ms, kMostMs)));
  }
  return connection;
}

}  // namespace corvane::daemon
