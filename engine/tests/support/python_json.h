#pragma once
// /usr/bin/python3's json module (and its yaml module, from python3-yaml) as an independent
// peer of the engine's JSON and YAML readers and writers.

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

// A YAML text as python3-yaml's safe loader (a YAML 1.1 reader) reads it, written as sorted
// compact JSON like `python_sorted_compact_json`. Fails when a value has no JSON form, as a
// date or time read as such does.
Result<std::string> python_yaml_as_sorted_json(std::string_view yaml_text);

// A TOML text as Python's tomllib reads it, written as sorted compact JSON like
// `python_sorted_compact_json`. Fails when tomllib refuses the text or a value has no JSON form
// (a date or time).
Result<std::string> python_toml_as_sorted_json(std::string_view toml_text);

}  // namespace corvane::testing
