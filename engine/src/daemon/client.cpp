#include "daemon/client.h"

#include <fmt/format.h>

#include "daemon/runtime_dir.h"
#include "core/status_line.h"

namespace corvane::daemon {

namespace {

constexpr std::string_view kLogTarget = "corvane_engine::cli::lmd::client";

}  // namespace

std::filesystem::path daemon_socket_path(const DaemonHandleOptions& options) {
  auto dir = options.runtime_dir ? *options.runtime_dir : runtime_dir_path();
  return dir / "daemon.sock";
}

DaemonHandle::DaemonHandle(DaemonHandleOptions options) : options_(std::move(options)) {}

std::optional<DaemonHandle::Slot> DaemonHandle::ensure_daemon_connected(std::stop_token stop) {
  auto permit = turn_.acquire(stop);
  if (!permit) return std::nullopt;
  Slot slot(shared_from_this(), std::move(*permit));
  if (!connection_) connect_locked(stop);
  return slot;
}

void DaemonHandle::connect_locked(std::stop_token stop) {
  auto path = daemon_socket_path(options_);
  auto stream = platform::UnixStream::connect(path);
  if (!stream && options_.start_daemon && options_.start_daemon(path, stop)) {
    stream = platform::UnixStream::connect(path);
  }
  if (!stream) {
    log_info(kLogTarget, fmt::format("daemon not reachable at {}: {}", path.string(), stream.error().text));
    return;
  }
  auto attached = attach_to_daemon(std::move(*stream), options_.caps, {}, options_.endpoint_hosts,
                                   FrameWait{options_.attach_limit, stop});
  if (!attached) {
    log_info(kLogTarget, fmt::format("daemon attach failed: {}", attached.error().message));
    return;
  }
  connection_ = std::move(*attached);
}

DaemonIo<void> DaemonHandle::Slot::write(const Request& request, std::stop_token stop) {
  return write_daemon_request(*handle_->connection_, request, FrameWait{handle_->options_.frame_limit, stop});
}

DaemonIo<Response> DaemonHandle::Slot::read(std::stop_token stop) {
  return read_daemon_response(*handle_->connection_, FrameWait{handle_->options_.frame_limit, stop});
}

std::shared_ptr<DaemonHandle> daemon_handle() {
  static const auto handle = std::make_shared<DaemonHandle>();
  return handle;
}

}  // namespace corvane::daemon
