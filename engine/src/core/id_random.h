#pragma once
// Random bytes for identifiers: typed ids, UUIDs, temporary names. They must be unique and
// unguessable but are never keys, so they may be read ahead.

#include <cstdint>
#include <span>

namespace corvane {

// The operating system's random source (as `fill_random`), read ahead into a small buffer of
// the calling thread so that an id costs no system call. Bytes are wiped from the buffer as
// they are handed out, and a forked child never reuses its parent's buffer. Follows the
// `fill_random` seam of core/seams.h, so tests that fix the random bytes fix ids too.
void fill_id_random(std::span<std::uint8_t> out);

}  // namespace corvane
