#pragma once
// The engine's one connection to the local model daemon, kept in a slot that one exchange
// holds at a time. `ensure_daemon_connected` waits its turn (first come, first served), then
// connects to `daemon.sock` in the runtime directory and attaches when the slot holds no live
// connection; a caller that finds its exchange broken drops the connection before letting go,
// so the next caller connects anew (ids start again at 1).
//
// Starting the daemon when nobody listens is a hook (`start_daemon`) that the daemon's
// launcher installs; without it an absent daemon simply leaves the slot empty.
//
// Every frame wait of an exchange is bounded (`frame_limit`), so a daemon that stops
// answering without closing its socket fails the exchange instead of holding every other
// caller up. The handle is shared behind a `shared_ptr`; every member is safe from any thread.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "daemon/conn.h"
#include "runtime/fair_semaphore.h"

namespace corvane::daemon {

struct DaemonHandleOptions {
  // Where `daemon.sock` lives; none: the runtime directory, resolved anew at every connect
  // (CORVANE_RUNTIME_DIR, else "runtime" under the engine home).
  std::optional<std::filesystem::path> runtime_dir;
  // The whole attach handshake.
  std::chrono::milliseconds attach_limit{std::chrono::seconds(10)};
  // One frame of an exchange: writing the request, or waiting for the next reply.
  std::chrono::milliseconds frame_limit{std::chrono::seconds(300)};
  ResourceCaps caps;
  // The endpoints ("host:port") the daemon may reach for this engine.
  std::vector<std::string> endpoint_hosts;
  // Starts a daemon that listens on the given socket path; true when one now should.
  std::function<bool(const std::filesystem::path& socket_path, std::stop_token stop)> start_daemon;
};

// The socket path for `options` ("daemon.sock" in the runtime directory).
std::filesystem::path daemon_socket_path(const DaemonHandleOptions& options);

class DaemonHandle : public std::enable_shared_from_this<DaemonHandle> {
 public:
  class Slot;

  explicit DaemonHandle(DaemonHandleOptions options = {});
  DaemonHandle(const DaemonHandle&) = delete;
  DaemonHandle& operator=(const DaemonHandle&) = delete;

  // The slot, held until the returned guard is destroyed. None only when `stop` fired while
  // waiting. The handle must be owned by a shared_ptr.
  std::optional<Slot> ensure_daemon_connected(std::stop_token stop);

  const DaemonHandleOptions& options() const { return options_; }

 private:
  void connect_locked(std::stop_token stop);

  const DaemonHandleOptions options_;
  runtime::FairSemaphore turn_{1};
  std::unique_ptr<DaemonConnection> connection_;  // only touched by the holder of `turn_`
};

// Exclusive use of the daemon connection for one exchange. Moved, never copied.
class DaemonHandle::Slot {
 public:
  Slot(Slot&&) noexcept = default;
  Slot& operator=(Slot&&) noexcept = default;

  // False when the daemon could not be reached.
  bool has_connection() const { return handle_->connection_ != nullptr; }
  std::uint64_t next_request_id() { return handle_->connection_->take_request_id(); }

  // Frame operations bounded by the handle's frame limit; they need a connection.
  DaemonIo<void> write(const Request& request, std::stop_token stop);
  DaemonIo<Response> read(std::stop_token stop);

  // Closes and forgets the connection: the next holder connects anew.
  void drop_connection() { handle_->connection_.reset(); }

 private:
  friend class DaemonHandle;
  Slot(std::shared_ptr<DaemonHandle> handle, runtime::FairSemaphore::Permit permit)
      : handle_(std::move(handle)), permit_(std::move(permit)) {}

  std::shared_ptr<DaemonHandle> handle_;
  runtime::FairSemaphore::Permit permit_;
};

// The engine's handle (built with the default options on first use).
std::shared_ptr<DaemonHandle> daemon_handle();

}  // namespace corvane::daemon
