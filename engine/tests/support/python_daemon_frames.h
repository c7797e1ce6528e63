#pragma once
// An independent reader and writer of the daemon protocol's frames: /usr/bin/python3 splits
// the given bytes into frames with `struct` (4-byte big-endian length, then the payload),
// reads each payload with `json.loads` and writes it back as a frame of
// json.dumps(value, separators=(",", ":"), ensure_ascii=False) — the same compact form,
// keys in the order they came. A payload that is not JSON to python3 comes back as it was.

#include <string>
#include <string_view>

#include "core/error.h"

namespace corvane::testing {

// The frames python3 wrote back for `frames`; fails when python3 could not read them.
Result<std::string> python_reframe_daemon_frames(std::string_view frames);

}  // namespace corvane::testing
