/*
 * Owns the path from a caller wanting the daemon to an attached connection, and keeps the handle
 * the process shares. A caller takes the handle's single permit, the first one connects and
 * attaches, and the returned slot then carries the frames. Connection and state change here only
 * under that permit, which is why they need no lock of their own.
 */
#include "daemon/client.h"

#include <atomic>

#include <fmt/format.h>

#include "daemon/egress_hosts.h"
#include "daemon/runtime_dir.h"
#include "llm/egress/routing_policy.h"
#include "core/status_line.h"
#include "runtime/process_slot.h"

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
  // The slot shares ownership of the handle, so the semaphore outlives the permit taken from it. A
  // handle not owned by a shared_ptr makes shared_from_this throw.
  Slot slot(shared_from_this(), std::move(*permit));
  // Only an untried handle connects. In the Unreachable state the caller gets a slot without a
  // connection at once, and must check has_connection() before using it.
  if (state_ == State::Untried && (!options_.only_when_enabled || llm::egress::policy_inputs()->lmd_enabled())) {
    connect_locked(stop);
  }
  return slot;
}

void DaemonHandle::connect_locked(std::stop_token stop) {
  auto unreachable = [this, &stop](std::string cause) {
    // A caller that gave up waiting leaves the attempt to the next one.
    if (stop.stop_requested()) return;
    log_info(kLogTarget, cause);
    state_ = State::Unreachable;
    // Shared by all handles in the process: exchange returns the old value, so a single caller
    // sees false and shows the notice, while the log line is written for each failure.
    static std::atomic<bool> notice_shown{false};
    if (!notice_shown.exchange(true)) status_warning(kDaemonUnreachableNotice);
  };
  auto path = daemon_socket_path(options_);
  auto stream = platform::UnixStream::connect(path);
  // The second connect happens only if the hook reports true; the error text below then comes from
  // that later attempt.
  if (!stream && options_.start_daemon && options_.start_daemon(path, stop)) {
    stream = platform::UnixStream::connect(path);
  }
  if (!stream) return unreachable(fmt::format("daemon not reachable at {}: {}", path.string(), stream.error().text));
  auto attached = attach_to_daemon(std::move(*stream), options_.caps, {},
                                   options_.endpoint_hosts.value_or(default_egress_allowlist()),
                                   FrameWait{options_.attach_limit, stop});
  if (!attached) return unreachable(fmt::format("daemon attach failed: {}", attached.error().message));
  connection_ = std::move(*attached);
  state_ = State::Connected;
}

// Dereferences the connection unchecked, so the slot must have one. Each call gets the full frame
// limit afresh.
DaemonIo<void> DaemonHandle::Slot::write(const Request& request, std::stop_token stop) {
  return noted(write_daemon_request(*handle_->connection_, request, FrameWait{handle_->options_.frame_limit, stop}));
}

// The encoded body carries no id, so one is drawn from the connection here.
DaemonIo<void> DaemonHandle::Slot::write(const EncodedRequestBody& body, std::stop_token stop) {
  return noted(write_daemon_request(*handle_->connection_, next_request_id(), body,
                                    FrameWait{handle_->options_.frame_limit, stop}));
}

DaemonIo<Response> DaemonHandle::Slot::read(std::stop_token stop) {
  return noted(read_daemon_response(*handle_->connection_, FrameWait{handle_->options_.frame_limit, stop}));
}

namespace {

runtime::ProcessSlot<DaemonHandle>& handle_slot() {
  static runtime::ProcessSlot<DaemonHandle> slot;
  return slot;
}

}  // namespace

std::shared_ptr<DaemonHandle> daemon_handle() {
  return handle_slot().get_or_install(
      [] { return std::make_shared<DaemonHandle>(DaemonHandleOptions{.only_when_enabled = true}); });
}

std::shared_ptr<DaemonHandle> install_daemon_handle(std::shared_ptr<DaemonHandle> handle) {
  return handle_slot().install(std::move(handle));
}

}  // namespace corvane::daemon
