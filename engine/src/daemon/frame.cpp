/*
 * Frames daemon messages with a big-endian length prefix. `seal_frame` fills in the prefix of an
 * outgoing frame; on the way in, `next_payload` shows the first complete payload and
 * `consume_frame` then removes it.
 */
#include "daemon/frame.h"

#include <algorithm>

#include <fmt/format.h>

namespace corvane::daemon {

// The caller reserves the prefix bytes at the front; a shorter string would make the subtraction
// wrap. A payload of 258 bytes ends the prefix in 1, 2.
Result<void> seal_frame(std::string& frame) {
  std::size_t length = frame.size() - kFramePrefix;
  if (length > kMaxDaemonFrame) return fail(EngineError::serialization(fmt::format("frame too large: {} bytes", length)));
  for (std::size_t i = 0; i < kFramePrefix; ++i) {
    frame[i] = static_cast<char>((length >> (8 * (kFramePrefix - 1 - i))) & 0xff);
  }
  return {};
}

std::uint32_t FrameBuffer::declared_length() const {
  // Without the unsigned cast, a byte from 0x80 up could sign-extend and spoil the length.
  auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes_[i])); };
  return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

Result<std::optional<std::string_view>> FrameBuffer::next_payload() const {
  if (bytes_.size() < kFramePrefix) return std::optional<std::string_view>();
  std::size_t length = declared_length();
  // Checked before waiting for the payload, so an oversized frame fails on its prefix alone.
  if (length > kMaxDaemonFrame) {
    return fail(EngineError::serialization(fmt::format("declared frame too large: {} bytes", length)));
  }
  if (bytes_.size() < kFramePrefix + length) return std::optional<std::string_view>();
  return std::optional<std::string_view>(std::string_view(bytes_).substr(kFramePrefix, length));
}

// Needs a prefix in the buffer, and ends the life of the view `next_payload` gave.
void FrameBuffer::consume_frame() {
  std::size_t frame = kFramePrefix + declared_length();
  bytes_.erase(0, std::min(frame, bytes_.size()));
}

}  // namespace corvane::daemon
