#include "daemon/conn.h"

#include <array>

#include <fmt/format.h>

namespace corvane::daemon {

namespace {

platform::SocketDeadline deadline_of(const FrameWait& wait) {
  if (!wait.limit) return std::nullopt;
  return std::chrono::steady_clock::now() + *wait.limit;
}

DaemonIoError other(std::string message) { return {DaemonIoError::Kind::Other, std::move(message)}; }

DaemonIoError from_socket(const platform::SocketError& error, const FrameWait& wait, std::string_view what) {
  switch (error.kind) {
    case platform::SocketError::Kind::TimedOut:
      return {DaemonIoError::Kind::TimedOut,
              fmt::format("{} within {}", what, limit_seconds(wait.limit.value_or(std::chrono::milliseconds(0))))};
    case platform::SocketError::Kind::Cancelled:
      return {DaemonIoError::Kind::Cancelled, "cancelled"};
    case platform::SocketError::Kind::Os:
      break;
  }
  return other(error.text);
}

std::uint32_t read_be32(const std::string& buffer) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(buffer[i])); };
  return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

}  // namespace

std::string limit_seconds(std::chrono::milliseconds limit) {
  return fmt::format("{:g} s", static_cast<double>(limit.count()) / 1000.0);
}

DaemonIo<void> DaemonConnection::write_frame(std::string_view payload, const FrameWait& wait) {
  if (payload.size() > kMaxDaemonFrame) return tl::unexpected(other(fmt::format("frame too large: {} bytes", payload.size())));
  std::string frame;
  frame.reserve(payload.size() + 4);
  auto length = static_cast<std::uint32_t>(payload.size());
  for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((length >> shift) & 0xff));
  frame.append(payload);
  auto written = stream_.write_all(frame, deadline_of(wait), wait.stop);
  if (!written) return tl::unexpected(from_socket(written.error(), wait, "the daemon did not take the request"));
  return {};
}

DaemonIo<std::string> DaemonConnection::read_frame(const FrameWait& wait) {
  auto deadline = deadline_of(wait);
  std::array<char, 8192> scratch;
  while (true) {
    if (read_buf_.size() >= 4) {
      std::uint32_t length = read_be32(read_buf_);
      if (length > kMaxDaemonFrame) {
        return tl::unexpected(other(fmt::format("declared frame too large: {} bytes", length)));
      }
      if (read_buf_.size() >= std::size_t{length} + 4) {
        std::string payload = read_buf_.substr(4, length);
        read_buf_.erase(0, std::size_t{length} + 4);
        return payload;
      }
    }
    auto got = stream_.read_some(scratch.data(), scratch.size(), deadline, wait.stop);
    if (!got) return tl::unexpected(from_socket(got.error(), wait, "no reply from the daemon"));
    if (*got == 0) return tl::unexpected(DaemonIoError{DaemonIoError::Kind::UnexpectedEof, std::string(kDaemonClosed)});
    read_buf_.append(scratch.data(), *got);
  }
}

DaemonIo<void> write_daemon_request(DaemonConnection& connection, const Request& request, const FrameWait& wait) {
  return connection.write_frame(encode_request(request), wait);
}

DaemonIo<Response> read_daemon_response(DaemonConnection& connection, const FrameWait& wait) {
  auto payload = connection.read_frame(wait);
  if (!payload) return tl::unexpected(payload.error());
  auto response = decode_response(*payload);
  if (!response) return tl::unexpected(other(fmt::format("decode: {}", response.error().message())));
  return std::move(*response);
}

DaemonIo<RespBody> daemon_call(DaemonConnection& connection, ReqBody body, const FrameWait& wait) {
  Request request{connection.take_request_id(), std::move(body)};
  if (auto written = write_daemon_request(connection, request, wait); !written) return tl::unexpected(written.error());
  auto response = read_daemon_response(connection, wait);
  if (!response) return tl::unexpected(response.error());
  return std::move(response->body);
}

DaemonIo<std::unique_ptr<DaemonConnection>> attach_to_daemon(platform::UnixStream stream, ResourceCaps caps,
                                                             std::vector<std::string> workspace_dirs,
                                                             std::vector<std::string> endpoint_hosts,
                                                             const FrameWait& wait) {
  auto connection = std::make_unique<DaemonConnection>(std::move(stream));
  AttachRequest attach{std::string(kCliVersion), caps, std::move(workspace_dirs), std::move(endpoint_hosts)};
  auto reply = daemon_call(*connection, std::move(attach), wait);
  if (!reply) return tl::unexpected(reply.error());
  if (!std::holds_alternative<AttachedReply>(*reply)) {
    return tl::unexpected(other(fmt::format("attach refused: {}", render_response(*reply))));
  }
  return connection;
}

}  // namespace corvane::daemon
