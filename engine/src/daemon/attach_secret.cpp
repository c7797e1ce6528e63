/*
 * Makes a random secret as hex text and carries it over a pipe: one function fills the pipe and
 * returns its read end, another drains a descriptor until end of file. The reader finishes only
 * once every write end is closed.
 */
#include "daemon/attach_secret.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/seams.h"

namespace corvane::daemon {
namespace {

constexpr std::size_t kSecretBytes = 32;
// A pipe holds far more than a secret; anything past this is no secret of ours.
constexpr std::size_t kMostSecretChars = 256;

}  // namespace

std::string new_attach_secret() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string secret;
  for (unsigned char byte : random_bytes(kSecretBytes)) {
    // High nibble first, so 0xaf becomes "af"; 32 random bytes give 64 characters, well within the
    // reader's 256.
    secret += kHex[byte >> 4];
    secret += kHex[byte & 0xf];
  }
  return secret;
}

platform::OsResult<platform::UniqueFd> attach_secret_pipe(std::string_view secret) {
  int ends[2];
  // Both ends are close-on-exec, so a program started by exec inherits the read end only if it is
  // duplicated or the flag is cleared.
  if (::pipe2(ends, O_CLOEXEC) != 0) return tl::unexpected(platform::OsError{errno});
  platform::UniqueFd read_end(ends[0]);
  platform::UniqueFd write_end(ends[1]);
  // Far below the pipe's capacity: the write completes before anyone reads.
  std::size_t written = 0;
  while (written < secret.size()) {
    const ssize_t n = ::write(write_end.get(), secret.data() + written, secret.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return tl::unexpected(platform::OsError{errno});
    written += static_cast<std::size_t>(n);
  }
  return read_end;
}

Result<std::string> read_attach_secret(int fd) {
  platform::UniqueFd owned(fd);
  std::string secret;
  // The extra byte lets one read reveal an overlong text: 257 characters exceed the limit and end
  // the loop.
  char buffer[kMostSecretChars + 1];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      return fail(EngineError::io(fmt::format("attach secret on descriptor {}: {}", fd, os_error_text(errno))));
    }
    if (n == 0) break;
    secret.append(buffer, static_cast<std::size_t>(n));
    if (secret.size() > kMostSecretChars) break;
  }
  if (secret.empty() || secret.size() > kMostSecretChars) {
    return fail(EngineError::io(fmt::format("attach secret on descriptor {}: it holds no secret", fd)));
  }
  return secret;
}

}  // namespace corvane::daemon
