/*
 * Wraps connected and listening Unix stream sockets so that a wait can end by deadline or stop
 * token. The streams made here are non-blocking: a read or write tries the system call first and
 * goes to `wait_ready` only when the call would block. While a read or write runs, a stop callback
 * shuts the socket down, which wakes the poll. `accept` has no such wake-up and polls in short
 * steps instead. Failures come back as `SocketError` values, with the system's text or a fixed
 * one.
 */
#include "platform/unix_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "core/error.h"

namespace corvane::platform {

namespace {

// Takes the number as an argument so that `errno` is read before later calls or destructors, such
// as the close of a half-made stream, can change it.
SocketError os_failure(int error_number) { return {SocketError::Kind::Os, os_error_text(error_number)}; }

// Waits until the socket is ready for `events`, the deadline passes or stop shuts it down.
SocketResult<void> wait_ready(int fd, short events, SocketDeadline deadline, const std::stop_token& stop) {
  // Each pass works out the time left again, so an interrupted or capped poll never extends the
  // deadline. Without a deadline the timeout stays -1 and poll waits indefinitely.
  while (true) {
    if (stop.stop_requested()) return tl::unexpected(SocketError{SocketError::Kind::Cancelled, "cancelled"});
    int timeout_ms = -1;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return tl::unexpected(SocketError{SocketError::Kind::TimedOut, "timed out"});
      // The cast above drops the fraction, so one is added to keep poll from waking early: with
      // 2.7 ms left, `left` is 2 and the timeout 3. The cap of 1 << 30 ms (about 12 days) keeps
      // the value within an int; a longer wait takes another pass.
      timeout_ms = static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30));
    }
    pollfd entry{fd, events, 0};
    int ready = ::poll(&entry, 1, timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(os_failure(errno));
    }
    // Looked at before `ready`, because the shutdown made by a stop also makes the socket ready
    // and would otherwise pass for success.
    if (stop.stop_requested()) return tl::unexpected(SocketError{SocketError::Kind::Cancelled, "cancelled"});
    // Errors and hang-ups count as ready too; the caller's next send, recv or accept reports what
    // happened. Zero means the timeout ran out, and the next pass decides whether the deadline has
    // passed.
    if (ready > 0) return {};
  }
}

// The socket address of `path`; none when the path does not fit one.
std::optional<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // The size must stay below that of `sun_path`, so the zeroed array keeps a terminating zero
  // after the copy. A zero byte inside the path would end the name early, so it is refused, as is
  // an empty path.
  if (text.empty() || text.size() >= sizeof(address.sun_path) || text.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  std::memcpy(address.sun_path, text.data(), text.size());
  return address;
}

// Reads the flags first and adds one bit, so that the other status flags of the descriptor are
// kept.
SocketResult<void> make_non_blocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return tl::unexpected(os_failure(errno));
  return {};
}

}  // namespace

UnixStream::UnixStream(UnixStream&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UnixStream& UnixStream::operator=(UnixStream&& other) noexcept {
  // Moving a stream onto itself must do nothing: the close below would otherwise release the
  // descriptor it is meant to keep.
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UnixStream::~UnixStream() { close(); }

// Resetting `fd_` makes a second call harmless; the system may already have given the old number
// to another file.
void UnixStream::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Leaves `fd_` open and unchanged, so the number cannot be reused while another thread still waits
// on it. The descriptor is released later by `close`.
void UnixStream::shutdown() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

// A closed stream and a failed poll both answer true, so false means an open connection with
// nothing pending. POLLRDHUP also catches a peer that has only ended its sending side.
bool UnixStream::readable_or_closed() const {
  if (fd_ < 0) return true;
  pollfd entry{fd_, POLLIN | POLLRDHUP, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready != 0;
}

std::optional<PeerCredentials> UnixStream::peer_credentials() const {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (fd_ < 0 || ::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
  return PeerCredentials{credentials.pid, credentials.uid, credentials.gid};
}

SocketResult<UnixStream> UnixStream::connect(const std::filesystem::path& path) {
  auto address = socket_address(path);
  if (!address) return tl::unexpected(SocketError{SocketError::Kind::Os, "socket path too long"});

  // Created blocking on purpose: on Linux a non-blocking connect to a Unix socket with a full
  // backlog fails with EAGAIN instead of waiting.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return tl::unexpected(os_failure(errno));
  // The stream owns the descriptor from here, so each early return below closes it.
  UnixStream stream(fd);
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return tl::unexpected(os_failure(errno));
  // Non-blocking from here on: every wait goes through poll, which honours deadlines and stops.
  if (auto set = make_non_blocking(fd); !set) return tl::unexpected(set.error());
  return stream;
}

SocketResult<void> UnixStream::write_all(std::string_view data, SocketDeadline deadline, std::stop_token stop) {
  if (fd_ < 0) return tl::unexpected(os_failure(EBADF));
  // Runs `shutdown` at once if the stop was already requested. Its destructor waits for a callback
  // running on another thread, so `this` is not used after the method returns.
  std::stop_callback on_stop(stop, [this] { shutdown(); });
  while (!data.empty()) {
    if (stop.stop_requested()) return tl::unexpected(SocketError{SocketError::Kind::Cancelled, "cancelled"});
    // MSG_NOSIGNAL turns a write to a departed peer into an EPIPE error instead of a signal that
    // could end the process.
    ssize_t written = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (written > 0) {
      // If 3000 of 10000 bytes were taken, the next pass sends the remaining 7000. The deadline is
      // a point in time, so progress does not push it back.
      data.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (written == 0) return tl::unexpected(SocketError{SocketError::Kind::Os, "failed to write whole buffer"});
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return tl::unexpected(os_failure(errno));
    if (auto ready = wait_ready(fd_, POLLOUT, deadline, stop); !ready) return tl::unexpected(ready.error());
  }
  return {};
}

SocketResult<std::size_t> UnixStream::read_some(char* buffer, std::size_t size, SocketDeadline deadline,
                                                std::stop_token stop) {
  if (fd_ < 0) return tl::unexpected(os_failure(EBADF));
  std::stop_callback on_stop(stop, [this] { shutdown(); });
  while (true) {
    if (stop.stop_requested()) return tl::unexpected(SocketError{SocketError::Kind::Cancelled, "cancelled"});
    // Tried before any wait, so bytes that have already arrived are returned even when the
    // deadline has passed.
    ssize_t got = ::recv(fd_, buffer, size, 0);
    if (got >= 0) {
      // A stop shuts the socket down, which reads as the end of the stream: say why instead.
      if (got == 0 && stop.stop_requested()) {
        return tl::unexpected(SocketError{SocketError::Kind::Cancelled, "cancelled"});
      }
      return static_cast<std::size_t>(got);
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return tl::unexpected(os_failure(errno));
    if (auto ready = wait_ready(fd_, POLLIN, deadline, stop); !ready) return tl::unexpected(ready.error());
  }
}

SocketResult<UnixListener> UnixListener::bind(const std::filesystem::path& path) {
  auto address = socket_address(path);
  if (!address) return tl::unexpected(SocketError{SocketError::Kind::Os, "socket path too long"});
  // Non-blocking from the start, so that `accept4` returns EAGAIN when no connection is queued.
  // `UniqueFd` closes the socket if the bind or listen fails.
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return tl::unexpected(os_failure(errno));
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0 ||
      ::listen(fd.get(), SOMAXCONN) != 0) {
    return tl::unexpected(os_failure(errno));
  }
  return UnixListener(std::move(fd));
}

SocketResult<UnixStream> UnixListener::accept(SocketDeadline deadline, std::stop_token stop) {
  if (!fd_) return tl::unexpected(os_failure(EBADF));
  while (true) {
    if (stop.stop_requested()) return tl::unexpected(SocketError{SocketError::Kind::Cancelled, "cancelled"});
    // The flags are passed again because on Linux an accepted socket does not inherit them from
    // the listener.
    int fd = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) return UnixStream(fd);
    // ECONNABORTED means that one client gave up while queued; the listener is still good for the
    // next.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return tl::unexpected(os_failure(errno));
    // A stop cannot shut a listening socket down, so the wait looks at the token in short steps.
    constexpr auto kStopCheck = std::chrono::milliseconds(200);
    // With a deadline 500 ms away the waits are about 200, 200 and 100 ms.
    auto step = std::chrono::steady_clock::now() + kStopCheck;
    if (deadline && *deadline < step) step = *deadline;
    auto ready = wait_ready(fd_.get(), POLLIN, step, stop);
    // A timeout is usually just the end of a step. It reaches the caller only once the real
    // deadline has passed; without a deadline the loop goes on until a connection, a stop or an
    // error.
    if (!ready && ready.error().kind == SocketError::Kind::TimedOut &&
        !(deadline && std::chrono::steady_clock::now() >= *deadline)) {
      continue;
    }
    if (!ready) return tl::unexpected(ready.error());
  }
}

}  // namespace corvane::platform
