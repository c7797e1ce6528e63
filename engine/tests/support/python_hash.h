#pragma once
// Python's own hash of byte strings, computed by /usr/bin/python3 under PYTHONHASHSEED=0: the
// reference for the engine's SipHash-1-3 with both keys zero (Python answers 0 for empty
// bytes by its own rule, so give it non-empty inputs). Values are taken as unsigned 64-bit.

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"

namespace corvane::testing {

// One hash per input, in order; an error when the interpreter cannot be run or fails.
Result<std::vector<std::uint64_t>> python_bytes_hashes(const std::vector<std::string>& inputs);

}  // namespace corvane::testing
