#pragma once
// Unix stream sockets for local services such as the model daemon's `daemon.sock`: a
// connected stream (either side of a connection) with reads and writes that are bounded in
// time and cancellable, and the listening socket that accepts such streams.
//
// Every blocking call takes a deadline and a stop token. A stop shuts the socket down, which
// wakes the waiting call at once; the socket is of no further use afterwards (whatever was
// half written or half read is lost), so the owner drops it. SIGPIPE is never raised.
//
// One owner; a `UnixStream` may be moved between threads but not used by two at once (except
// `shutdown`, which any thread may call while another waits).

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "platform/safe_open.h"

namespace corvane::platform {

struct SocketError {
  enum class Kind { TimedOut, Cancelled, Os };
  Kind kind = Kind::Os;
  std::string text;  // "{system message} (os error {n})", or what timed out / was cancelled
};

template <typename T>
using SocketResult = tl::expected<T, SocketError>;

using SocketDeadline = std::optional<std::chrono::steady_clock::time_point>;

struct PeerCredentials {
  pid_t pid = 0;  // as seen from this process's PID namespace; 0 when the peer is outside it
  uid_t uid = 0;
  gid_t gid = 0;
};

class UnixStream {
 public:
  UnixStream() = default;
  UnixStream(UnixStream&& other) noexcept;
  UnixStream& operator=(UnixStream&& other) noexcept;
  UnixStream(const UnixStream&) = delete;
  UnixStream& operator=(const UnixStream&) = delete;
  ~UnixStream();

  // Connects to the socket file at `path`. Fails with the system's error (for example
  // "No such file or directory (os error 2)" or "Connection refused (os error 111)"), or
  // "socket path too long" when the path does not fit a socket address.
  static SocketResult<UnixStream> connect(const std::filesystem::path& path);

  bool is_open() const { return fd_ >= 0; }

  // Writes every byte of `data`, continuing after partial writes.
  SocketResult<void> write_all(std::string_view data, SocketDeadline deadline, std::stop_token stop);
  // Reads what is there (at most `size` bytes), waiting for at least one; 0 means the peer
  // closed the connection.
  SocketResult<std::size_t> read_some(char* buffer, std::size_t size, SocketDeadline deadline, std::stop_token stop);

  // Ends both directions; waiting calls return. Safe from any thread while the stream lives.
  void shutdown();

  // Whether the stream has something to read or the peer has gone, without waiting: on a
  // connection where nothing is expected (between two exchanges) both mean it is no longer
  // usable.
  bool readable_or_closed() const;

  // The process at the other end as the kernel recorded it when the connection was made
  // (SO_PEERCRED); none when the system does not say.
  std::optional<PeerCredentials> peer_credentials() const;

 private:
  friend class UnixListener;
  explicit UnixStream(int fd) : fd_(fd) {}
  void close();

  int fd_ = -1;
};

// A listening Unix stream socket bound to a path. The socket file is created by the bind with
// the process's umask; the owner sets its mode and removes the file when done (closing the
// listener does not). One owner, like `UnixStream`.
class UnixListener {
 public:
  UnixListener() = default;

  // Binds and listens at `path`. Fails with the system's error ("Address already in use (os
  // error 98)" for an existing file) or "socket path too long".
  static SocketResult<UnixListener> bind(const std::filesystem::path& path);

  // The next connection, non-blocking like the streams `connect` makes; TimedOut when the
  // deadline passes first, Cancelled when stop fires.
  SocketResult<UnixStream> accept(SocketDeadline deadline, std::stop_token stop);

 private:
  explicit UnixListener(UniqueFd fd) : fd_(std::move(fd)) {}

  UniqueFd fd_;
};

}  // namespace corvane::platform
