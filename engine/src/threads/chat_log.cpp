/*
 * Turns log lines into messages and reads a log backwards in blocks of at most 64 KiB. `open`
 * takes the size from the descriptor's stamp as the starting offset; `previous_line` cuts lines
 * off the end of `pending_` and fetches the block before it when no newline is left. The reader
 * hands out raw bytes, and `parse_chat_log_line` does the checking.
 */
#include "threads/chat_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "core/status_line.h"
#include "core/unicode_text.h"

namespace corvane::threads {
namespace {

constexpr std::string_view kLogTarget = "corvane_engine::threads";
constexpr size_t kBlockSize = 64 * 1024;

void warn_bad_line(std::string_view thread_id, std::string_view cause) {
  log_warn(kLogTarget, fmt::format("[threads] skip bad message line in {}: {}", thread_id, cause));
}

}  // namespace

std::optional<ChatMessage> parse_chat_log_line(std::string_view line, std::string_view thread_id) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // One damaged byte must cost its own line, not the whole thread.
  if (!is_valid_utf8(line)) {
    warn_bad_line(thread_id, "stream did not contain valid UTF-8");
    return std::nullopt;
  }
  if (trim_unicode(line).empty()) return std::nullopt;
  Result<ChatMessage> message = parse_chat_message(line);
  if (!message) {
    warn_bad_line(thread_id, message.error().message());
    return std::nullopt;
  }
  return std::move(*message);
}

Result<std::optional<ChatLogTailReader>> ChatLogTailReader::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<ChatLogTailReader>();
    return fail(EngineError::io(os_error_text(errno)));
  }
  std::optional<platform::FileStamp> stamp = platform::file_stamp_of_fd(fd);
  if (!stamp) {
    // `close` may overwrite `errno`, so it is saved first.
    int saved = errno;
    ::close(fd);
    return fail(EngineError::io(os_error_text(saved)));
  }
  return std::optional<ChatLogTailReader>(ChatLogTailReader(fd, *stamp));
}

// The source is left with -1, so its destructor does not close the moved descriptor, and with no
// unread bytes, since `pending_` has been moved away.
ChatLogTailReader::ChatLogTailReader(ChatLogTailReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      position_(other.position_),
      pending_(std::move(other.pending_)),
      unread_(std::exchange(other.unread_, 0)),
      exhausted_(other.exhausted_),
      stamp_(other.stamp_) {}

ChatLogTailReader& ChatLogTailReader::operator=(ChatLogTailReader&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    position_ = other.position_;
    pending_ = std::move(other.pending_);
    unread_ = std::exchange(other.unread_, 0);
    exhausted_ = other.exhausted_;
    stamp_ = other.stamp_;
  }
  return *this;
}

ChatLogTailReader::~ChatLogTailReader() {
  if (fd_ >= 0) ::close(fd_);
}

// For "a\nbc" the first call loads 4 bytes and returns "bc", leaving `unread_` at 1; the second
// finds no newline at offset 0 and returns "a"; the third returns none. An empty file gives one
// empty line, then none.
Result<std::optional<std::string_view>> ChatLogTailReader::previous_line() {
  while (true) {
    const std::string_view unread(pending_.data(), unread_);
    size_t newline = unread.rfind('\n');
    if (newline != std::string_view::npos) {
      unread_ = newline;
      return std::optional<std::string_view>(unread.substr(newline + 1));
    }
    if (position_ == 0) {
      if (exhausted_) return std::optional<std::string_view>();
      exhausted_ = true;
      unread_ = 0;
      return std::optional<std::string_view>(unread);
    }
    size_t length = static_cast<size_t>(std::min<long long>(position_, kBlockSize));
    long long start = position_ - static_cast<long long>(length);
    std::string block(length, '\0');
    size_t filled = 0;
    // `pread` may deliver less than asked, so the loop continues until the block is full; a
    // partial block would leave a gap before the bytes already held.
    while (filled < length) {
      ssize_t n = ::pread(fd_, block.data() + filled, length - filled, static_cast<off_t>(start + filled));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(EngineError::io(os_error_text(errno)));
      if (n == 0) return fail(EngineError::io("chat log shrank while it was read"));
      filled += static_cast<size_t>(n);
    }
    // Moved only after a complete read, so a failed call leaves the reader's state as it was.
    position_ -= static_cast<long long>(length);
    // The unread start of a line goes behind the older block, so a line crossing the boundary
    // comes out whole. This must happen before `pending_` is replaced, because `unread` points
    // into it.
    block.append(unread);
    pending_ = std::move(block);
    unread_ = pending_.size();
  }
}

}  // namespace corvane::threads
