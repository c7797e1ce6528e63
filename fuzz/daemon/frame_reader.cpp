// The daemon connection's frame reader over a real socket: the input is what the daemon
// sends (length-prefixed frames, cut anywhere) before it closes the connection. Frames are
// read and decoded until the connection fails, which it must do at the latest when the bytes
// run out.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "daemon/conn.h"
#include "platform/unix_socket.h"

namespace engine_daemon = corvane::daemon;

namespace {

// A listening socket in a private temporary directory, for the whole run.
class Listener {
 public:
  Listener() {
    // A socket's address holds 107 bytes: under a long temporary folder the socket goes in /tmp.
    std::filesystem::path base = std::filesystem::temp_directory_path();
    if (base.native().size() > 48) base = "/tmp";
    std::string pattern = (base / "corvane-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = std::filesystem::path(pattern) / "daemon.sock";
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path_.string().copy(address.sun_path, sizeof(address.sun_path) - 1);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd_, 4) != 0) {
      std::abort();
    }
  }
  ~Listener() {
    ::close(fd_);
    std::error_code ignored;
    std::filesystem::remove_all(path_.parent_path(), ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  int accept() const { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

void write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t wrote = ::write(fd, data, size);
    if (wrote <= 0) std::abort();
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Listener listener;
  auto stream = corvane::platform::UnixStream::connect(listener.path());
  if (!stream) std::abort();
  const int daemon_side = listener.accept();
  if (daemon_side < 0) std::abort();
  write_all(daemon_side, data, size);  // the socket's buffer holds any input libFuzzer makes
  ::close(daemon_side);

  engine_daemon::DaemonConnection connection(std::move(*stream));
  const engine_daemon::FrameWait wait{std::chrono::milliseconds(1000), {}};
  // Each frame takes at least its four length bytes, so the bytes run out within this many reads.
  for (std::size_t frame = 0; frame <= size / 4 + 1; ++frame) {
    if (!engine_daemon::read_daemon_response(connection, wait)) return 0;
  }
  std::abort();
}
