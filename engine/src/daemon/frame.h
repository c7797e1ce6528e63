#pragma once
// The daemon protocol's frame: a 4-byte big-endian payload length, then the payload (one
// compact JSON envelope). No separator, padding or checksum; frames follow each other on the
// stream. Both sides use these pieces: the engine's connection and the daemon's connection
// task.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace corvane::daemon {

// The largest payload of one frame; a larger one is refused by writers and readers alike.
inline constexpr std::size_t kMaxDaemonFrame = 67'108'864;
inline constexpr std::size_t kFramePrefix = 4;

// A buffer whose first kFramePrefix bytes are reserved for the length and whose rest is the
// payload becomes a frame: the length is written in place, so the frame is never copied.
// Fails with "frame too large: {} bytes" (the payload's length).
Result<void> seal_frame(std::string& frame);

// Bytes received but not yet consumed as frames. It grows to hold one whole frame and keeps
// whatever follows that frame (the start of the next one) for the next read. One owner.
class FrameBuffer {
 public:
  // The size of one socket read.
  static constexpr std::size_t kReadSize = 8192;

  FrameBuffer() { bytes_.reserve(kReadSize); }

  void append(std::string_view received) { bytes_.append(received); }
  // The first complete frame's payload, a view into the buffer valid until the next
  // `append` or `consume_frame`; none while the frame is incomplete. Fails with "declared
  // frame too large: {} bytes" as soon as the four length bytes are in, before any payload.
  Result<std::optional<std::string_view>> next_payload() const;
  // Drops the first frame (after `next_payload` returned it).
  void consume_frame();

 private:
  std::uint32_t declared_length() const;

  std::string bytes_;
};

}  // namespace corvane::daemon
