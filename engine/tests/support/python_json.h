#pragma once
// /usr/bin/python3's json module as an independent peer of the engine's JSON readers and
// writers.

#include <string>
#include <string_view>

#include "core/error.h"

namespace corvane::testing {

// The reference form of compact JSON with sorted keys: the text re-serialised as
// json.dumps(json.loads(text), separators=(",", ":"), sort_keys=True, ensure_ascii=False).
Result<std::string> python_sorted_compact_json(std::string_view text);

// An independent reader and writer of the daemon protocol's frames: python3 splits `frames`
// with `struct` (4-byte big-endian length, then the payload), reads each payload with
// `json.loads` and writes it back as a frame of json.dumps(value, separators=(",", ":"),
// ensure_ascii=False), keys in the order they came. A payload that is not JSON to python3
// comes back as it was.
Result<std::string> python_reframe_daemon_frames(std::string_view frames);

}  // namespace corvane::testing
